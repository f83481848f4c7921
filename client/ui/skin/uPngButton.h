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

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QPixmap m_normal;
    QPixmap m_down;
    bool m_isDown = false;
};
