#pragma once
// The play-list title and description dialog.
#include <QString>
#include <QWidget>

// Title/description dialog. Returns the trimmed title, empty when cancelled;
// description is in/out.
QString ShowPlayListInfo(QWidget *parent, bool isNew, QString &description, const QString &info);
