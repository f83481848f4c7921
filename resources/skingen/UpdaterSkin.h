#pragma once
// The updater's pictures: the alert pictures (32 x 32: download, done, failed, server error),
// the tray menu pictures (16 x 16) and its program icon.
#include "resources/skingen/SkinPainter.h"

namespace Skin {

void AddUpdaterPictures(std::vector<SkinPicture> &out);

} // namespace Skin
