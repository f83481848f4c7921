#pragma once
// The play-list title and description dialog.
#include <QDialog>
#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class TMyButton;
class TSkinImage;

class TfrmPlayListInfo : public QDialog {
    Q_OBJECT
public:
    static constexpr int TitleMaxChars = 13;
    static constexpr int TitleMaxBytes = 30;
    static constexpr int DescriptionMaxBytes = 72;
    static const QString DescriptionPrompt; // "添加歌单备注"

    explicit TfrmPlayListInfo(QWidget *parent = nullptr);

    TSkinImage *imgBG;
    QLineEdit *edtTitle;
    QPlainTextEdit *mmoDescript;
    QLabel *lblInfo;
    TSkinImage *btnOK;
    TSkinImage *btnClose;

    void Setup(bool isNew, const QString &description, const QString &info, const QString &title = {});
    // Checks the title and the description; closes with OK when both may go out.
    void btnOKClick();

    // A description cut to the weight that fits: whole when below `weight` bytes, else
    // the leading characters whose weight (1 up to code 128, 2 above) stays within it.
    static QString CutToWeight(const QString &text, int weight);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    TMyButton *m_okButton;
    TMyButton *m_closeButton;
};

// Title/description dialog. Returns the trimmed title, empty when cancelled;
// description is in/out. With a title the field starts with it.
QString ShowPlayListInfo(QWidget *parent, bool isNew, QString &description, const QString &info,
                         const QString &title = {});
