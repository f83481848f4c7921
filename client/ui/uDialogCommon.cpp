#include "client/ui/uDialogCommon.h"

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
    QObject::connect(background, &TSkinImage::MouseDown, background, [background](Qt::MouseButton b, QPoint) {
        if (b != Qt::LeftButton)
            return;
        if (QWindow *w = background->window()->windowHandle())
            w->startSystemMove();
    });
}
