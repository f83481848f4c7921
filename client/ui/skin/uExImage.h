#pragma once
// A three-slice progress bar: ProgressWidth pixels of the client width are drawn filled.
#include "client/ui/skin/uSkinImage.h"

class TExImage : public TSkinImage {
    Q_OBJECT
public:
    explicit TExImage(QWidget *parent = nullptr);

    void SetPictureLeft(const QPixmap &p);
    void SetPictureMiddle(const QPixmap &p); // the middle slice ("Picture")
    void SetPictureRight(const QPixmap &p);
    void LoadPictures(const QString &left, const QString &middle, const QString &right);
    QPixmap PictureLeft() const { return m_left; }
    QPixmap PictureMiddle() const { return m_middle; }
    QPixmap PictureRight() const { return m_right; }

    int ProgressWidth() const { return m_progress; }
    void SetProgressWidth(int width);

    struct SliceRects {
        QRect left, right, middle; // empty rectangles are not drawn
    };
    static SliceRects Layout(int progress, int clientWidth, QSize leftSize, QSize rightSize);

Q_SIGNALS:
    void ProgressWidthChanged(int width);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // The part of the control that differs between two progress widths.
    QRect ChangedRect(int before, int after) const;

    QPixmap m_left;
    QPixmap m_middle;
    QPixmap m_right;
    int m_progress = 0;
};
