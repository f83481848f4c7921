#pragma once
// The picture control every skinned window is built from: a picture drawn into the control
// with the usual image-control placement flags, and the mouse events the windows hook.
#include <QPixmap>
#include <QWidget>

// Loads a skin picture by file name from the program's images folder; a null pixmap when the
// file is missing or not a picture.
QPixmap SkinPicture(const QString &fileName);
// The size a skin picture takes on the window, in device-independent pixels.
QSize SkinPictureSize(const QPixmap &picture);

class TSkinImage : public QWidget {
    Q_OBJECT
public:
    explicit TSkinImage(QWidget *parent = nullptr);

    QPixmap Picture() const { return m_picture; }
    void SetPicture(const QPixmap &picture);
    // Loads the file from the images folder; a missing file leaves the control empty.
    bool LoadPicture(const QString &fileName);

    bool Center() const { return m_center; }
    bool Stretch() const { return m_stretch; }
    bool Proportional() const { return m_proportional; }
    bool Transparent() const { return m_transparent; }
    void SetCenter(bool on);
    void SetStretch(bool on);
    void SetProportional(bool on);
    // Pictures without an alpha channel (the status bitmaps) take their lower-left pixel's
    // colour as transparent, as bitmap skins expect.
    void SetTransparent(bool on);

    // A free number that shared handlers use to tell controls apart.
    int Tag() const { return m_tag; }
    void SetTag(int tag) { m_tag = tag; }

    void SetBounds(int left, int top, int width, int height) { setGeometry(left, top, width, height); }

    // What a left click does, for a press that comes from elsewhere (assistive technology).
    void PerformClick();

    // Where a picture of the given size lands in a client of the given size.
    static QRect DestRect(QSize picture, QSize client, bool center, bool stretch, bool proportional);

Q_SIGNALS:
    void Click();
    void MouseDown(Qt::MouseButton button, QPoint pos);
    void MouseMove(Qt::MouseButtons buttons, QPoint pos);
    void MouseUp(Qt::MouseButton button, QPoint pos);
    void MouseEnter();
    void MouseLeave();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

    // Draws a picture into the destination rectangle the placement flags give.
    void DrawPlaced(QPainter &painter, const QPixmap &picture) const;
    // A picture as it is drawn: with its transparent colour masked when Transparent is on.
    QPixmap Prepared(const QPixmap &picture) const;
    // Runs just before Click is emitted (a toggle flips its value there).
    virtual void BeforeClick() {}

private:
    QPixmap m_picture;
    bool m_center = false;
    bool m_stretch = false;
    bool m_proportional = false;
    bool m_transparent = false;
    bool m_pressed = false;
    int m_tag = 0;
};
