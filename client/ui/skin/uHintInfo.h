#pragma once
// The status hint bar: a picture strip with a centred text along the bottom of a control,
// hidden again after three seconds or when the mouse passes over it.
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QWidget;
#include "client/ui/skin/uSkinImage.h"

class THintInfo : public QObject {
    Q_OBJECT
public:
    static constexpr int HideAfterMs = 3000;

    // The bar's picture is "tips_bg.png" from the images folder unless another file is given.
    explicit THintInfo(const QString &pictureFile = QString(), QObject *parent = nullptr);
    ~THintInfo() override;

    void ShowHint(const QString &text, QWidget *control);
    void HideHint();
    bool IsShowing() const;

    TSkinImage *Bar() const { return m_bar; }
    QLabel *Label() const { return m_label; }
    const QTimer &Timer() const { return m_timer; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<TSkinImage> m_bar;
    QPointer<QLabel> m_label;
    // For telling the pieces apart in the event filter, also while they are being
    // destroyed (when a typed pointer to them must not be formed any more).
    const QObject *m_barObject;
    const QObject *m_labelObject;
    QTimer m_timer;
};
