#pragma once
// The updater's pictures, drawn rather than shipped: the alert pictures (32 x 32), the menu
// pictures (16 x 16) and the built-in program icon.
#include <QIcon>
#include <QPixmap>

namespace UpdatePictures {

enum AlertPicture { Download = 0, Done = 1, Failed = 2, ServerError = 3 };
enum MenuPicture { MenuClose = 0, MenuProxy = 1 };

QPixmap alertPicture(int index);
QPixmap menuPicture(int index);
QIcon programIcon();

} // namespace UpdatePictures
