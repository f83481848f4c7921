#pragma once
// The options dialog.
#include <QWidget>

// Options dialog, filled from the settings; true when "确定" stored them (SaveSettings).
bool ShowOptions(QWidget *parent = nullptr);
