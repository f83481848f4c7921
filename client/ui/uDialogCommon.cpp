#include "client/ui/uDialogCommon.h"

#include "client/ui/skin/uSkinImage.h"
#include "platform/Encoding.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QSpacerItem>
#include <QStyle>
#include <QTranslator>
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
    InformationBox(parent, QStringLiteral("提示"), text);
}

void InformationBox(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
    // Room for the caption and the window manager's buttons beside it. QMessageBox fixes
    // its own size from its layout when shown, so the width goes in as a spacer row.
    const int titleWidth = box.fontMetrics().horizontalAdvance(title) +
                           4 * box.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &box) + 40;
    if (auto *grid = qobject_cast<QGridLayout *>(box.layout()))
        grid->addItem(new QSpacerItem(titleWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    box.exec();
}

bool LoadQtTranslations()
{
    static QTranslator *translator = nullptr;
    if (translator)
        return true;
    auto *t = new QTranslator(QCoreApplication::instance());
    if (!t->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete t;
        return false;
    }
    QCoreApplication::installTranslator(t);
    translator = t;
    return true;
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
