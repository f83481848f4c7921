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

// Shows a modal information box with an OK button, over (and centred on) the window of
// `parent`. The box is made at least wide enough for its caption: Qt sizes it for the
// text alone, which cuts a long caption over a short text.
void InformationBox(QWidget *parent, const QString &title, const QString &text);

// Installs Qt's own Chinese translations (qtbase_zh_CN) so the standard buttons of message
// boxes and dialogs speak the interface's language. False when they are not installed.
bool LoadQtTranslations();

// The length of a text in code page 936 (GB18030) bytes, the encoding the settings use.
int GbByteLength(const QString &text);

// Pressing the picture with the left button moves its window (the window manager does it).
void DragMovesWindow(TSkinImage *background);

// From now on every dialog of the process opens centred on its parent's window (on the
// screen when that window is hidden), each time it is shown. Idempotent.
void CentreDialogsOnTheirWindows();
