#pragma once
// The updater's pictures, files of the program folder's images/ drawn with the skin: the
// alert pictures (32 x 32), the menu pictures (16 x 16) and the program icon. A picture whose
// file is missing or unreadable is replaced by a plain tile of its size.
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace UpdatePictures {

enum AlertPicture { Download = 0, Done = 1, Failed = 2, ServerError = 3 };
enum MenuPicture { MenuClose = 0, MenuProxy = 1 };

// The file names below images/.
QString alertFileName(int index);
QString menuFileName(int index);
QString iconFileName();

QPixmap alertPicture(int index);
QPixmap menuPicture(int index);
QIcon programIcon();

} // namespace UpdatePictures
