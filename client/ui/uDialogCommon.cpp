#include "client/ui/uDialogCommon.h"

#include "client/ui/skin/uMoveByDrag.h"
#include "client/ui/skin/uSkinImage.h"
#include "platform/Encoding.h"

#include <QMessageBox>
#include <QWindow>

namespace {

std::function<void(const QString &)> &messageHook()
{
    static std::function<void(const QString &)> hook;
    return hook;
}

} // namespace

void DialogMessage(QWidget *parent, const QString &text)
{
    if (messageHook()) {
        messageHook()(text);
        return;
    }
    QMessageBox box(QMessageBox::Information, QStringLiteral("提示"), text, QMessageBox::Ok, parent);
    box.exec();
}

void SetDialogMessageHook(std::function<void(const QString &)> hook)
{
    messageHook() = std::move(hook);
}

int GbByteLength(const QString &text)
{
    return int(Encoding::toGb18030(text).size());
}

void DragMovesWindow(TSkinImage *background)
{
    TMoveByDrag::Install(background);
}
