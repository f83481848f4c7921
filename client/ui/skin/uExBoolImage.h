/*
 * Declares an image control whose boolean value selects the picture to paint and is announced by a
 * signal when it changes.
 */
#pragma once
// A two-picture toggle: each click flips the value before the click event runs.
#include "client/ui/skin/uSkinImage.h"

class TBoolImage : public TSkinImage {
    Q_OBJECT
public:
    explicit TBoolImage(QWidget *parent = nullptr);

    void SetPictureTrue(const QPixmap &p);
    void SetPictureFalse(const QPixmap &p);
    QPixmap PictureTrue() const { return m_true; }
    QPixmap PictureFalse() const { return m_false; }
    bool PictureValue() const { return m_value; }
    void SetPictureValue(bool value);

Q_SIGNALS:
    // Emitted after the new value is stored, whether a click or a SetPictureValue call changed it.
    void PictureValueChanged(bool value);

protected:
    void paintEvent(QPaintEvent *event) override;
    void BeforeClick() override;

private:
    QPixmap m_true;
    QPixmap m_false;
    bool m_value = false;
};
