#pragma once
// The delete confirmation.
#include <QWidget>

// 0 cancelled, 1 confirmed, 2 confirmed with "同时删除文件" ticked.
int ConfirmDelete(QWidget *parent, int kind);
