/*
 * Shows a short text over a picture strip at the bottom of whichever control asks for it. One
 * strip and one label are reused: each request moves them into the new control and restarts a
 * single-shot timer, and the timer or a mouse move over either piece hides them.
 */
#include "client/ui/skin/uHintInfo.h"

#include "client/ui/skin/uSkinImage.h"

#include <QEvent>
#include <QLabel>

THintInfo::THintInfo(const QString &pictureFile, QObject *parent)
    : QObject(parent), m_bar(new TSkinImage), m_label(new QLabel), m_barObject(m_bar.get()),
      m_labelObject(m_label.get())
{
    m_bar->LoadPicture(pictureFile.isEmpty() ? QStringLiteral("tips_bg.png") : pictureFile);
    m_bar->SetStretch(true);
    // Without tracking, Qt sends mouse moves only while a button is held, and the hint would not
    // hide on a plain pass of the pointer.
    m_bar->setMouseTracking(true);
    m_bar->installEventFilter(this);
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setAttribute(Qt::WA_TranslucentBackground);
    m_label->setStyleSheet(QStringLiteral("color: #1d4f86; background: transparent;"));
    m_label->setMouseTracking(true);
    m_label->installEventFilter(this);
    m_bar->hide();
    m_label->hide();
    m_timer.setInterval(HideAfterMs);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &THintInfo::HideHint);
}

THintInfo::~THintInfo()
{
    // The pieces live inside whatever control showed them last; take them along.
    delete m_label;
    delete m_bar;
}

void THintInfo::ShowHint(const QString &text, QWidget *control)
{
    // The guarded pointers turn null if a control was destroyed with the pieces inside it.
    if (!control || !m_bar || !m_label)
        return;
    // In a control 100 high the strip starts at y 80 and the text at 84.
    const int barTop = control->height() - 20;
    m_bar->setParent(control);
    m_label->setParent(control);
    m_bar->setGeometry(1, barTop, control->width(), 20);
    m_label->setGeometry(1, barTop + 4, control->width(), m_label->fontMetrics().height());
    m_label->setText(text);
    // Changing the parent hides a widget, so showing must come after it; the label is raised last
    // to lie above the picture.
    m_bar->show();
    m_label->show();
    m_bar->raise();
    m_label->raise();
    m_timer.start();
}

void THintInfo::HideHint()
{
    if (m_bar)
        m_bar->hide();
    if (m_label)
        m_label->hide();
    m_timer.stop();
}

bool THintInfo::IsShowing() const
{
    return m_bar && m_bar->isVisible();
}

bool THintInfo::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == m_barObject || watched == m_labelObject) && event->type() == QEvent::MouseMove)
        HideHint();
    return QObject::eventFilter(watched, event);
}
