#pragma once
// The options dialog: start with the session, automatic sign-in and play, the download
// folder, the naming of downloaded files, the number of simultaneous downloads and the
// audio device.
#include <QDialog>
#include <QList>
#include <QPair>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class TSkinImage;

// The value name the session start entry is kept under.
extern const QString AutoRunName; // "Quavix"

// The folder downloads go to, as the dialog shows it: a relative SavePath below the
// program folder; an absolute one created when missing, or the program folder's "Music/"
// when it cannot be. Always with a trailing "/".
QString EffectiveSaveFolder(const QString &savePath, const QString &appFolder);

class TfrmSetOption : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSetOption(QWidget *parent = nullptr);

    QCheckBox *chkRunOnStart;
    QCheckBox *chkAutoLogin;
    QCheckBox *chkAutPlay;
    QCheckBox *chkNotifyTrack;
    QCheckBox *chkNotifyDownload;
    // Serve the downloaded tracks to other installations while the client runs.
    QCheckBox *chkShare;
    QCheckBox *chkLevelLoudness;
    QLabel *lbl1;
    QLineEdit *edtFileDir;
    QPushButton *btnSetDir;
    QGroupBox *grp2;
    QRadioButton *rbS_AName;
    QRadioButton *rbA_SName;
    QLabel *lbl4;
    QComboBox *cbbSongNum;
    // [DLSet] UploadLimit: what sharing sends at most, in KB a second (0: no limit).
    QLabel *lblUploadLimit;
    QSpinBox *spnUploadLimit;
    QLabel *lblAudioDevice;
    // The desktop's default first, then the devices the player lists; the item's data is
    // the device's name ("" for the default).
    QComboBox *cbbAudioDevice;
    QPushButton *btnOK;
    QPushButton *btnCancel;
    TSkinImage *imgTitle;
    TSkinImage *btnClose;
    static constexpr int TitleHeight = 26;

    // The devices to offer: libmpv's name and the text for people, in the player's order.
    // Set before Fill.
    void SetAudioDevices(const QList<QPair<QString, QString>> &devices);
    // Fills the controls from the settings (and the session start entry). A chosen device
    // that is not in the list now stays chosen, shown as missing.
    void Fill();
    // Stores the controls into the settings, the session start entry and Config.ini.
    // A session start entry that cannot be written is shown as a message; false when
    // Config.ini could not be written.
    [[nodiscard]] bool Store();
    void btnSetDirClick();
};

// Options dialog, filled from the settings; true when "确定" stored them (SaveSettings).
bool ShowOptions(QWidget *parent = nullptr, const QList<QPair<QString, QString>> &audioDevices = {});
