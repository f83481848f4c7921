#include "client/ui/uDialogCommon.h"

#include "client/ui/skin/uMoveByDrag.h"
#include "client/ui/skin/uSkinImage.h"
#include "platform/Encoding.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QGridLayout>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QSpacerItem>
#include <QStyle>
#include <QTimer>
#include <QTranslator>
#include <QWindow>

#include <algorithm>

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
    CentreDialogsOnTheirWindows();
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
    TMoveByDrag::Install(background);
}

namespace {

// The window manager puts a frameless dialog, or one whose parent window is hidden, where
// it likes (often the screen's corner), and Qt places a dialog only on its first show.
class TDialogCentring : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::Show && type != QEvent::Resize)
            return false;
        auto *dialog = qobject_cast<QDialog *>(watched);
        if (!dialog || !dialog->isWindow() || event->spontaneous())
            return false;
        // A dialog that sizes itself while it is being shown (a message box fits its text)
        // is placed again before it reaches the screen.
        if (type == QEvent::Resize && !dialog->property(Pending).toBool())
            return false;
        if (type == QEvent::Show) {
            dialog->setProperty(Pending, true);
            QTimer::singleShot(0, dialog, [dialog] { dialog->setProperty(Pending, false); });
        }
        Centre(dialog);
        return false;
    }

private:
    static constexpr const char *Pending = "quavixCentring";

    static void Centre(QDialog *dialog)
    {
        QWidget *over = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
        if (over && !over->isVisible())
            over = nullptr;
        QScreen *screen = over ? over->screen() : dialog->screen();
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        if (!screen)
            return;
        const QRect area = screen->availableGeometry();
        const QPoint centre = over ? over->frameGeometry().center() : area.center();
        const QSize size = dialog->size();
        QPoint at = centre - QPoint(size.width() / 2, size.height() / 2);
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - size.width())));
        at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - size.height())));
        dialog->move(at);
    }
};

} // namespace

void CentreDialogsOnTheirWindows()
{
    static QPointer<TDialogCentring> filter;
    if (filter || !qApp)
        return;
    filter = new TDialogCentring(qApp);
    qApp->installEventFilter(filter);
}
