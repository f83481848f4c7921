/*
 * Shows a grid of artist portraits above a search line and turns clicks and typed text into
 * searches. A portrait, a name label, the button and the Enter key all end in SearchFor, which
 * calls the handler and then posts the text to the music library window. LoadPortraits builds the
 * grid from the picture files, placing most portraits relative to the one before, so the order in
 * m_portraits matters. The event filter serves both the line edit and the name labels.
 */
#include "client/ui/uActorMusic.h"

#include "client/app/Common_Config.h"
#include "client/app/uMessages.h"
#include "client/ui/skin/uSkinImage.h"
#include "client/ui/uAlbumPanel.h"

#include <QDir>
#include <QEvent>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>

namespace {

const unsigned NameColour = 8421504;
const unsigned NameHoverColour = 16711680;

// Sets two palette roles because labels draw with WindowText and line edits with Text; one helper
// thus serves both.
void setTextColour(QWidget *w, unsigned colour)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, WinColor(colour));
    pal.setColor(QPalette::Text, WinColor(colour));
    w->setPalette(pal);
}

} // namespace

TActorMusic::TActorMusic(QWidget *parent)
    : QWidget(parent), m_box(new QWidget(this)), m_editBack(new TSkinImage(this)),
      m_button(new TSkinImage(this)), m_prompt(new QLabel(QStringLiteral("通过搜索查找更多艺人"), this)),
      m_edit(new QLineEdit(this))
{
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    m_box->setGeometry(0, 0, 485, 350);
    m_box->setAutoFillBackground(true);
    m_box->setPalette(pal);

    const int top = m_box->height() + 10;
    // The prompt takes its final width here, before the positions below are derived from it. With
    // a width of 200 the edit starts at 250, its background at 245 and the button at 418.
    m_prompt->adjustSize();
    m_prompt->move(35, top);
    QFont f(QStringLiteral("宋体"));
    f.setPointSize(11);
    m_edit->setFont(f);
    m_edit->setFrame(false);
    setTextColour(m_edit, 8421504);
    m_edit->setText(QStringLiteral("搜索歌曲，歌手或专辑"));
    m_edit->setGeometry(m_prompt->width() + 50, top - 3, 175, 18);
    m_edit->installEventFilter(this);
    m_editBack->LoadPicture(QStringLiteral("input_name_down.png"));
    m_editBack->SetStretch(true);
    m_editBack->setGeometry(m_edit->x() - 5, top - 10, 210, 30);
    m_editBack->lower();
    m_button->LoadPicture(QStringLiteral("btn_search_up.png"));
    m_button->setGeometry(m_edit->width() + m_prompt->width() + 43, top - 10, 28, 28);
    // The button begins 7 pixels before the edit ends (418 against 425 in that example) and was
    // created earlier, so it must be raised to lie on top.
    m_button->raise();
    m_button->setCursor(Qt::PointingHandCursor);
    connect(m_button, &TSkinImage::Click, this, &TActorMusic::SearchFromEdit);
    connect(m_edit, &QLineEdit::returnPressed, this, &TActorMusic::SearchFromEdit);
}

QString TActorMusic::PortraitFolder()
{
    // The name is appended directly, so AppFolder() has to end with a separator. mkpath leaves an
    // existing folder as it is.
    const QString folder = AppFolder() + QStringLiteral("Actor/");
    QDir().mkpath(folder);
    return folder;
}

void TActorMusic::ClearPortraits()
{
    qDeleteAll(m_portraits);
    m_portraits.clear();
    qDeleteAll(m_names);
    m_names.clear();
}

void TActorMusic::LoadPortraits()
{
    if (PortraitsLoaded)
        return;
    // A failed load keeps the portraits placed before it; the next try starts afresh.
    ClearPortraits();
    QDir dir(PortraitFolder());
    // Sorting by name fixes the place of each portrait in the grid.
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    int i = 0;
    for (const QFileInfo &entry : entries) {
        // The Windows thumbnail cache is no picture; without this test it would end the load at
        // the check below.
        if (entry.fileName().compare(QStringLiteral("thumbs.db"), Qt::CaseInsensitive) == 0)
            continue;
        if (i >= MaxPortraits)
            break;
        QImageReader reader(entry.filePath(), "jpeg");
        const QImage img = reader.read();
        if (img.isNull())
            return; // not a JPEG picture: the load ends here
        // Counts decoded pictures only, from 1, so skipped files leave no gaps in the grid.
        ++i;
        // The artist's name is the file name up to its first dot: "A.B.jpg" gives "A".
        const QString name = entry.fileName().section(QLatin1Char('.'), 0, 0);
        auto *pic = new TSkinImage(m_box);
        pic->SetPicture(QPixmap::fromImage(img));
        pic->SetStretch(true);
        pic->setToolTip(name);
        pic->setCursor(Qt::PointingHandCursor);
        pic->SetTag(i);
        connect(pic, &TSkinImage::Click, this, [this, name] {
            SelectedArtist = name;
            SearchFor(name);
        });
        // The first 27 portraits form three rows of nine. Numbers 1, 10 and 19 start a row at y 7,
        // 62 and 117; the others go 53 pixels to the right of their predecessor, so the ninth is
        // at x 431.
        if (i <= 27) {
            if (i % 9 == 1)
                pic->setGeometry(7, (i / 9) * 55 + 7, 52, 53);
            else
                pic->setGeometry(m_portraits.last()->x() + 53, m_portraits.last()->y(), 52, 53);
        } else if (i == 28) {
            // Number 28 starts the row of large portraits at y 117 + 60 = 177. Numbers 29 to 31
            // follow at x 126, 246 and 366.
            pic->setGeometry(6, (m_portraits.isEmpty() ? 0 : m_portraits.last()->y()) + 60, 119, 119);
        } else {
            pic->setGeometry(m_portraits.last()->x() + 120, m_portraits.last()->y(), 119, 120);
        }
        if (i >= 28) {
            auto *label = new QLabel(name, m_box);
            QFont lf = label->font();
            lf.setPointSize(9);
            label->setFont(lf);
            setTextColour(label, NameColour);
            // m_names holds only the labels placed so far, so the four names get x 7, 127, 247 and
            // 367, just below the large portraits, which end above y 300.
            label->setGeometry(7 + 120 * int(m_names.size()), 300, 50, 18);
            label->setCursor(Qt::PointingHandCursor);
            label->installEventFilter(this);
            // A child added to a parent that is already visible stays hidden until it is shown.
            label->show();
            m_names.append(label);
        }
        pic->show();
        m_portraits.append(pic);
    }
    // Reached with an empty folder too; pictures added later are then not picked up by another
    // call.
    PortraitsLoaded = true;
}

bool TActorMusic::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_edit) {
        if (event->type() == QEvent::MouseButtonPress)
            m_edit->clear();
        // The press goes on to the edit, which still takes the focus and sets its cursor.
        return false;
    }
    auto *label = qobject_cast<QLabel *>(watched);
    if (!label || !m_names.contains(label))
        return false;
    switch (event->type()) {
    case QEvent::Enter:
        setTextColour(label, NameHoverColour);
        break;
    case QEvent::Leave:
        setTextColour(label, NameColour);
        break;
    case QEvent::MouseButtonPress:
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
            SearchFor(label->text());
        // A press on a name stops here for every mouse button, though only the left one searches.
        return true;
    default:
        break;
    }
    return false;
}

void TActorMusic::SearchFromEdit()
{
    const QString text = m_edit->text().trimmed();
    if (text.isEmpty()) {
        Q_EMIT Message(QStringLiteral("请输入关键字进行搜索"));
        return;
    }
    SearchFor(text);
}

void TActorMusic::SearchFor(const QString &name)
{
    // The handler is optional; the message below is posted with or without it. The values follow
    // the order given at SearchHandler: page size 50, a new search, no redisplay, kind 8, page 1.
    if (m_onSearch)
        m_onSearch(name, 50, true, false, 8, 1);
    PostMessage(MusicLibraryHandle, UM_SEARCHTEXT, 0, name);
}
