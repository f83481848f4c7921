#pragma once
// A three-slice picture control with three looks: normal, pressed and not selected (tabs).
#include "client/ui/skin/uSkinImage.h"

enum TEffectImageState { eisNormal, eisDown, eisUnSelect };

class TEffectImage : public TSkinImage {
    Q_OBJECT
public:
    explicit TEffectImage(QWidget *parent = nullptr);

    TEffectImageState ImageState() const { return m_state; }
    void SetImageState(TEffectImageState state);

    // Slices of one look: left, centre, right.
    void SetPictures(TEffectImageState state, const QPixmap &left, const QPixmap &center,
                     const QPixmap &right);
    // The three slices by file name from the images folder.
    void LoadPictures(TEffectImageState state, const QString &left, const QString &center,
                      const QString &right);
    QPixmap PictureLeft(TEffectImageState state) const { return m_slices[state][0]; }
    QPixmap PictureCenter(TEffectImageState state) const { return m_slices[state][1]; }
    QPixmap PictureRight(TEffectImageState state) const { return m_slices[state][2]; }

    struct SliceRects {
        QRect left, right, center;
    };
    // Left slice at its width, right slice at its width against the right edge, the centre
    // filling the gap; all at the full client height.
    static SliceRects Layout(int leftWidth, int rightWidth, QSize client);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    TEffectImageState m_state = eisNormal;
    QPixmap m_slices[3][3];
};
