#pragma once
// The pictures of the small dialogs: sign-in, play-list title and description.
#include "resources/skingen/SkinPainter.h"

namespace Skin {

void AddDialogPictures(std::vector<SkinPicture> &out);

} // namespace Skin
