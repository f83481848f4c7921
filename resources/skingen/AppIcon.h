#pragma once
// The program's icon for the desktop (menus, the task bar, notifications): the product's
// blue rounded tile with a white note, the same mark the updater's windows show.
#include <QImage>
#include <QList>

namespace Skin {

// The sizes of the hicolor icon theme a desktop asks for.
QList<int> ProgramIconSizes();
// The icon drawn for one size (square, transparent around the tile).
QImage ProgramIcon(int size);
// The icon as a skin picture of `size` points, drawn at the skin's current scale.
QImage ProgramIconPicture(int size);

} // namespace Skin
