#pragma once
// What the small dialogs share: their message box, byte lengths in the settings' encoding
// and moving a borderless dialog by its background.
#include <QString>
#include <functional>

class QWidget;
class TSkinImage;

// Shows an information box (caption "提示") over the dialog. While a hook is set the text
// goes to the hook instead (tests drive the dialogs without answering boxes).
void DialogMessage(QWidget *parent, const QString &text);
void SetDialogMessageHook(std::function<void(const QString &)> hook);

// The length of a text in code page 936 (GB18030) bytes, the encoding the settings use.
int GbByteLength(const QString &text);

// Pressing the picture with the left button moves its window (the window manager does it).
void DragMovesWindow(TSkinImage *background);

// From now on every dialog of the process opens centred on its parent's window (on the
// screen when that window is hidden), each time it is shown. Idempotent.
void CentreDialogsOnTheirWindows();
