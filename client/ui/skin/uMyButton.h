#pragma once
// A hover button made of an image control: normal, hover and pressed pictures, with an
// optional caption label that behaves as part of the button.
#include <QObject>
#include <QPixmap>
#include <QPointer>

#include "client/ui/skin/uSkinImage.h"
class QWidget;

// The button pictures: from the program's "pngfile" resources when they are compiled in,
// else the PNG file of that name in the images folder.
QPixmap ButtonPicture(const QString &name);

class TMyButton : public QObject {
    Q_OBJECT
public:
    // The companion colour: red, green and blue 251.
    static constexpr unsigned CompanionColor = 16514043;

    TMyButton(TSkinImage *image, const QString &pressedName, const QString &hoverName,
              const QString &normalName, QWidget *companion = nullptr);

    TSkinImage *Image() const { return m_image; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Show(const QPixmap &picture);

    QPointer<TSkinImage> m_image;
    QPointer<QWidget> m_companion;
    const QObject *m_companionObject; // identity only, safe while it is being destroyed
    QPixmap m_pressed;
    QPixmap m_hover;
    QPixmap m_normal;
};
