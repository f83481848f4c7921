/*
 * Asks for a play list's title and description in a frameless, skinned modal dialog.
 * ShowPlayListInfo builds the dialog, fills it through Setup, runs it and reads both fields back
 * only if it ended with OK. The OK picture and Enter in the title field both lead to btnOKClick,
 * which accepts the dialog only when the title is not empty and both texts keep within their byte
 * limits. The prompt in an empty description is ordinary text in the field, recognised by
 * comparing it and not by a flag.
 */
#include "client/ui/ufrmPlayListInfo.h"

#include "client/ui/skin/uMyButton.h"
#include "client/ui/skin/uSkinImage.h"
#include "client/ui/uDialogCommon.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

// Since this is real content of the field, it is measured with the description on OK and can be
// returned as the description.
const QString TfrmPlayListInfo::DescriptionPrompt = QStringLiteral("添加歌单备注");

namespace {

// Long enough for any description the byte limit lets through, short enough that a
// pasted book is refused at once instead of being carried around.
constexpr int DescriptionMaxChars = 1000;

} // namespace

TfrmPlayListInfo::TfrmPlayListInfo(QWidget *parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("frmPlayListInfo"));
    setFixedSize(311, 196);

    imgBG = new TSkinImage(this);
    imgBG->setGeometry(0, 0, 311, 196);
    DragMovesWindow(imgBG);

    const QString fieldStyle =
        QStringLiteral("background: white; border: 1px solid #9ec4ea; color: #333333;");
    edtTitle = new QLineEdit(this);
    edtTitle->setObjectName(QStringLiteral("edtTitle"));
    edtTitle->setGeometry(91, 64, 202, 21);
    edtTitle->setMaxLength(TitleMaxChars);
    edtTitle->setStyleSheet(QStringLiteral("QLineEdit { %1 }").arg(fieldStyle));
    mmoDescript = new QPlainTextEdit(this);
    mmoDescript->setObjectName(QStringLiteral("mmoDescript"));
    mmoDescript->setGeometry(90, 98, 205, 49);
    mmoDescript->setStyleSheet(QStringLiteral("QPlainTextEdit { %1 }").arg(fieldStyle));
    mmoDescript->setTabChangesFocus(true);
    // The focus events go to the edit and not to the dialog; the filter is how eventFilter gets to
    // see them and swap the prompt.
    mmoDescript->installEventFilter(this);
    connect(mmoDescript, &QPlainTextEdit::textChanged, this, [this] {
        // The field itself is bounded; the byte limit is checked on OK.
        const QString text = mmoDescript->toPlainText();
        if (text.size() > DescriptionMaxChars) {
            // Without the blocker, setPlainText would emit textChanged and enter this handler
            // again. Of 1200 pasted characters the first 1000 stay, and the cursor is moved to the
            // end because setPlainText puts it at the start.
            QSignalBlocker block(mmoDescript);
            mmoDescript->setPlainText(text.left(DescriptionMaxChars));
            mmoDescript->moveCursor(QTextCursor::End);
        }
    });
    lblInfo = new QLabel(this);
    lblInfo->setGeometry(13, 167, 172, 14);
    QPalette pal = lblInfo->palette();
    pal.setColor(QPalette::WindowText, QColor(102, 102, 102));
    lblInfo->setPalette(pal);

    btnOK = new TSkinImage(this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setGeometry(208, 156, 90, 27);
    btnOK->setCursor(Qt::PointingHandCursor);
    m_okButton = new TMyButton(btnOK, QStringLiteral("btn_ok_down"), QStringLiteral("btn_ok_over"),
                               QStringLiteral("btn_ok"));
    btnClose = new TSkinImage(this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setGeometry(288, 3, 20, 20);
    btnClose->setToolTip(QStringLiteral("关闭窗口"));
    m_closeButton = new TMyButton(btnClose, QStringLiteral("btn_close_down"),
                                  QStringLiteral("btn_close_over"), QStringLiteral("btn_close"));
    // For a screen reader: the fields have no labels of their own on the picture.
    edtTitle->setAccessibleName(QStringLiteral("歌单名称"));
    mmoDescript->setAccessibleName(QStringLiteral("歌单描述"));
    btnOK->setAccessibleName(QStringLiteral("确定"));
    connect(btnOK, &TSkinImage::Click, this, &TfrmPlayListInfo::btnOKClick);
    connect(btnClose, &TSkinImage::Click, this, &QDialog::reject);
    connect(edtTitle, &QLineEdit::returnPressed, this, &TfrmPlayListInfo::btnOKClick);
}

void TfrmPlayListInfo::Setup(bool isNew, const QString &description, const QString &info,
                             const QString &title)
{
    imgBG->LoadPicture(isNew ? QStringLiteral("newlist_bg.jpg") : QStringLiteral("listinfo_bg.jpg"));
    lblInfo->setText(info);
    edtTitle->setText(title);
    // A stored description is cut before it is shown, while an empty one is replaced by the
    // prompt.
    mmoDescript->setPlainText(description.isEmpty() ? DescriptionPrompt
                                                    : CutToWeight(description, DescriptionMaxBytes));
    edtTitle->setFocus();
}

bool TfrmPlayListInfo::eventFilter(QObject *watched, QEvent *event)
{
    // The prompt stands in the field until the user goes there to write, and comes back
    // when the field is left empty.
    if (watched == mmoDescript) {
        if (event->type() == QEvent::FocusIn && mmoDescript->toPlainText() == DescriptionPrompt)
            mmoDescript->clear();
        else if (event->type() == QEvent::FocusOut && mmoDescript->toPlainText().trimmed().isEmpty())
            mmoDescript->setPlainText(DescriptionPrompt);
    }
    // The event is passed on, because the edit needs its own focus events to show and hide the
    // cursor.
    return QDialog::eventFilter(watched, event);
}

void TfrmPlayListInfo::btnOKClick()
{
    // Trimmed first, so a title of blanks alone counts as empty. The tests form one chain, and
    // only the first one that fails is reported.
    const QString title = edtTitle->text().trimmed();
    QString refusal;
    if (title.isEmpty())
        refusal = QStringLiteral("歌单名称不能为空");
    else if (GbByteLength(title) > TitleMaxBytes)
        refusal = QStringLiteral("歌单名称长度不能超过6个中文或12个英文");
    else if (GbByteLength(mmoDescript->toPlainText()) > DescriptionMaxBytes)
        refusal = QStringLiteral("描述长度不能超过36个中文或72个英文");
    if (refusal.isEmpty()) {
        accept();
        return;
    }
    DialogMessage(this, refusal);
    edtTitle->setFocus();
}

QString TfrmPlayListInfo::CutToWeight(const QString &text, int weight)
{
    // Text exactly at the limit goes through the loop and can still come out whole: 72 letters add
    // up to 72, which is not above 72. Of 40 Chinese characters 36 are kept, as the 37th would
    // bring the sum to 74.
    if (GbByteLength(text) < weight)
        return text;
    QString out;
    int sum = 0;
    for (QChar c : text) {
        sum += c.unicode() <= 128 ? 1 : 2;
        if (sum > weight)
            break;
        out += c;
    }
    return out;
}

QString ShowPlayListInfo(QWidget *parent, bool isNew, QString &description, const QString &info,
                         const QString &title)
{
    TfrmPlayListInfo dialog(parent ? parent : QApplication::activeWindow());
    dialog.Setup(isNew, description, info, title);
    if (dialog.exec() != QDialog::Accepted) {
        // Cancelling also empties the caller's description, so a caller that still needs the old
        // text must keep a copy. The empty return value is unambiguous, because OK is refused for
        // an empty title.
        description.clear();
        return {};
    }
    const QString described = dialog.mmoDescript->toPlainText().trimmed();
    // A description left blank comes back as the prompt text and not as an empty string.
    description = described.isEmpty() ? TfrmPlayListInfo::DescriptionPrompt : described;
    return dialog.edtTitle->text().trimmed();
}
