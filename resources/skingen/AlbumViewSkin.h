#pragma once
// The pictures of the album view's sign-in and empty states.
#include "resources/skingen/SkinPainter.h"

namespace Skin {

std::vector<SkinPicture> AlbumViewPictures();

} // namespace Skin
