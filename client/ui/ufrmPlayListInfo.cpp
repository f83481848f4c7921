#include "ufrmPlayListInfo.h"

QString ShowPlayListInfo(QWidget *, bool, QString &description, const QString &)
{
    description.clear();
    return {};
}
