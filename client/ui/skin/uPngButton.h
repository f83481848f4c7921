#pragma once
// A picture button: the normal picture, and the pressed picture while the left button is held.
#include "client/ui/skin/uSkinImage.h"

class TPngButton : public TSkinImage {
    Q_OBJECT
public:
    explicit TPngButton(QWidget *parent = nullptr);

    void SetPictures(const QPixmap &normal, const QPixmap &down);
    // Both pictures by file name from the images folder.
    void LoadPictures(const QString &normalFile, const QString &downFile);
    QPixmap PictureNormal() const { return m_normal; }
    QPixmap PictureDown() const { return m_down; }
    bool IsDown() const { return m_isDown; }
    // The button takes the keyboard focus by Tab, shows it with a frame, and Space or Enter
    // click it while it has the focus.
    void SetKeyboardFocusable(bool on);

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QPixmap m_normal;
    QPixmap m_down;
    bool m_isDown = false;
};
