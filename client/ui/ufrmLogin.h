#pragma once
// The sign-in dialog.
#include <QWidget>

// Creates the sign-in dialog on first use (kept for the run) and shows it modally.
// True when the user signed in (dialog closed with OK).
bool ShowLogin(QWidget *parent = nullptr);
// The sign-in dialog when it exists (the tray icon raises it), else nullptr.
QWidget *LoginDialog();
