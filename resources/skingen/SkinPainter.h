#pragma once
// Draws the client's skin pictures. Every picture comes from one palette built on the
// product's blue, RGB(43,130,217), so the windows look of a piece.
#include <QImage>
#include <QString>
#include <functional>
#include <vector>

struct SkinPicture {
    QString fileName;
    QImage image;
};

namespace Skin {

// Every picture of the skin, named as the windows load them.
std::vector<SkinPicture> AllPictures();

} // namespace Skin
