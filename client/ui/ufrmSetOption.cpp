/*
 * Shows the settings dialog and carries its choices into the shared client configuration.
 * ShowOptions keeps the order the code needs: SetAudioDevices builds the device list, Fill sets
 * the controls from ClientConfig() and picks the stored device in that list, and Store runs only
 * after OK. Store copies the controls back, sets or removes the autostart entry and saves the
 * settings. Until then the configuration is left alone, except for AutoRun, which Fill refreshes
 * from the system. EffectiveSaveFolder works out the folder that a stored save path really leads
 * to.
 */
#include "client/ui/ufrmSetOption.h"

#include "client/app/Common_Config.h"
#include "client/ui/skin/uMyButton.h"
#include "client/ui/skin/uSkinImage.h"
#include "client/ui/uDialogCommon.h"
#include "platform/Autostart.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

// The autostart entry is looked up, made and removed under this one name. If it were changed, an
// entry made under the old name would no longer be found or removed.
const QString AutoRunName = QStringLiteral("Quavix");

namespace {

// The row of the audio device below the download count.
constexpr int DeviceRowHeight = 30;
const QString DefaultDeviceText = QStringLiteral("系统默认设备");

QString withSlash(QString folder)
{
    // An empty folder would turn into "/", the root, so callers with a possibly empty text test
    // for that first.
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

} // namespace

// Gives the folder in use, with forward slashes and one at its end. A relative path is hung below
// appFolder, an absolute one is used if it exists or can be created, and otherwise the result is
// the Music folder below appFolder.
QString EffectiveSaveFolder(const QString &savePath, const QString &appFolder)
{
    QString path = savePath.trimmed();
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!QDir::isAbsolutePath(path)) {
        while (path.startsWith(QLatin1Char('/')))
            path.remove(0, 1);
        // Joined without adding a separator, so appFolder must end with a slash: "/opt/app/" and
        // "Music\Pop" give "/opt/app/Music/Pop/". Unlike an absolute path, this folder is not
        // created here.
        return withSlash(appFolder + path);
    }
    // mkpath also succeeds when the folder is already there. As Fill calls this function, merely
    // opening the dialog can create a missing folder.
    if (QDir().mkpath(path) && QFileInfo(path).isDir())
        return withSlash(path);
    return withSlash(appFolder) + QStringLiteral("Music/");
}

TfrmSetOption::TfrmSetOption(QWidget *parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("frmSetOption"));
    setWindowTitle(QStringLiteral("设置"));
    // The controls below are placed as if there were no title bar and are moved down by
    // TitleHeight later, which is why that height is added here.
    setFixedSize(349, 278 + DeviceRowHeight + TitleHeight);

    auto check = [this](const QString &text, int y, int x = 16) {
        auto *c = new QCheckBox(text, this);
        c->move(x, y);
        c->adjustSize();
        return c;
    };
    chkRunOnStart = check(QStringLiteral("开机自动运行"), 13);
    chkAutoLogin = check(QStringLiteral("启动时自动登录"), 37);
    chkAutPlay = check(QStringLiteral("自动播放歌曲"), 61);
    // The desktop's notifications, beside the start-up choices.
    chkNotifyTrack = check(QStringLiteral("播放新歌曲时通知"), 13, 180);
    chkNotifyDownload = check(QStringLiteral("下载完成或失败时通知"), 37, 180);
    chkShare = check(QStringLiteral("共享已下载的歌曲"), 61, 180);
    // Beside the download count, where the row has room.
    chkLevelLoudness = check(QStringLiteral("音量均衡"), 220, 215);
    chkLevelLoudness->setToolTip(QStringLiteral("每首歌曲以相同的响度播放"));
    lbl1 = new QLabel(QStringLiteral("歌曲保存在此文件夹"), this);
    lbl1->move(16, 86);
    lbl1->adjustSize();
    edtFileDir = new QLineEdit(this);
    edtFileDir->setGeometry(16, 105, 249, 21);
    btnSetDir = new QPushButton(QStringLiteral("浏览"), this);
    btnSetDir->setGeometry(271, 104, 62, 22);
    grp2 = new QGroupBox(QStringLiteral("歌曲保存命名方式"), this);
    grp2->setGeometry(16, 132, 321, 75);
    // Being children of the box, the two radio buttons exclude each other, are placed relative to
    // it and move along with it.
    rbS_AName = new QRadioButton(QStringLiteral("歌名-歌手名"), grp2);
    rbS_AName->move(7, 23);
    rbS_AName->adjustSize();
    rbA_SName = new QRadioButton(QStringLiteral("歌手名-歌名"), grp2);
    rbA_SName->move(7, 46);
    rbA_SName->adjustSize();
    lbl4 = new QLabel(QStringLiteral("最多同时下载歌曲数："), this);
    lbl4->move(16, 222);
    lbl4->adjustSize();
    cbbSongNum = new QComboBox(this);
    cbbSongNum->setGeometry(142, 218, 57, 21);
    for (int i = 1; i <= 5; ++i)
        cbbSongNum->addItem(QString::number(i));
    // Index 4 is the entry "5". It stays chosen when Fill finds no entry for the stored number,
    // for example 8.
    cbbSongNum->setCurrentIndex(4);
    // Beside the folder's caption, where the row has room.
    lblUploadLimit = new QLabel(QStringLiteral("上传限速："), this);
    lblUploadLimit->adjustSize();
    spnUploadLimit = new QSpinBox(this);
    spnUploadLimit->setGeometry(349 - 16 - 90, 82, 90, 21);
    spnUploadLimit->setRange(0, 100000);
    spnUploadLimit->setSuffix(QStringLiteral(" KB/s"));
    // Qt shows this text in place of the number at the minimum of the range, so 0 reads as "no
    // limit".
    spnUploadLimit->setSpecialValueText(QStringLiteral("不限"));
    spnUploadLimit->setToolTip(QStringLiteral("共享时每秒最多上传的数据量，0为不限"));
    // Set from the right, because the label's width depends on the font: the box starts at 349 -
    // 16 - 90 = 243, so a label 60 wide goes to 179.
    lblUploadLimit->move(spnUploadLimit->x() - lblUploadLimit->width() - 4, 86);
    lblAudioDevice = new QLabel(QStringLiteral("音频输出设备："), this);
    lblAudioDevice->move(16, 252);
    lblAudioDevice->adjustSize();
    cbbAudioDevice = new QComboBox(this);
    cbbAudioDevice->setObjectName(QStringLiteral("cbbAudioDevice"));
    cbbAudioDevice->setGeometry(142, 248, 195, 21);
    // Each entry carries the device name as its data, and the empty string stands for the system's
    // default. Fill searches by this data and Store saves it, so the visible text can change
    // freely.
    cbbAudioDevice->addItem(DefaultDeviceText, QString());

    auto *bottom = new QFrame(this);
    bottom->setGeometry(0, 278 + DeviceRowHeight - 29, 349, 29);
    bottom->setFrameShape(QFrame::NoFrame);
    btnOK = new QPushButton(QStringLiteral("确定"), bottom);
    btnOK->setGeometry(204, 2, 65, 22);
    btnOK->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("取消"), bottom);
    btnCancel->setGeometry(275, 2, 65, 22);

    // The client's skinned frame, as the sign-in and play-list dialogs have it: the controls
    // sit under a title bar of the skin's pictures that moves the dialog and closes it.
    for (QWidget *w : findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        w->move(w->x(), w->y() + TitleHeight);
    setStyleSheet(QStringLiteral("TfrmSetOption { background: #f5f9fd; border: 1px solid #7aaee4; }"));
    // Makes Qt paint the style sheet's background and border on the dialog itself.
    setAttribute(Qt::WA_StyledBackground);
    // Created after the loop that moved the dialog's direct children down, so the title bar, its
    // caption and the close button keep their places at the top. A control added to the dialog
    // after this point has to allow for TitleHeight itself.
    imgTitle = new TSkinImage(this);
    imgTitle->setObjectName(QStringLiteral("imgTitle"));
    imgTitle->setGeometry(0, 0, width(), TitleHeight);
    imgTitle->SetStretch(true);
    imgTitle->LoadPicture(QStringLiteral("MusicBox_Title.png"));
    DragMovesWindow(imgTitle);
    auto *caption = new QLabel(windowTitle(), this);
    caption->setObjectName(QStringLiteral("lblCaption"));
    caption->move(8, 5);
    QPalette captionPal = caption->palette();
    captionPal.setColor(QPalette::WindowText, Qt::white);
    caption->setPalette(captionPal);
    QFont captionFont = caption->font();
    captionFont.setBold(true);
    caption->setFont(captionFont);
    caption->adjustSize();
    // Mouse presses on the caption fall through to the title picture beneath, so the dialog can be
    // dragged by its text too.
    caption->setAttribute(Qt::WA_TransparentForMouseEvents);
    btnClose = new TSkinImage(this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setGeometry(width() - 23, 3, 20, 20);
    btnClose->setToolTip(QStringLiteral("关闭窗口"));
    new TMyButton(btnClose, QStringLiteral("btn_close_down"), QStringLiteral("btn_close_over"),
                  QStringLiteral("btn_close"));
    connect(btnClose, &TSkinImage::Click, this, &QDialog::reject);

    connect(btnSetDir, &QPushButton::clicked, this, &TfrmSetOption::btnSetDirClick);
    // OK only closes the dialog; the values are written by Store, which ShowOptions calls
    // afterwards.
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Each call continues from the widget the one before ended with, so a new control has to be
    // put into the chain at its place. The upload limit, created late, comes before the folder
    // field this way.
    setTabOrder(chkRunOnStart, chkAutoLogin);
    setTabOrder(chkAutoLogin, chkAutPlay);
    setTabOrder(chkAutPlay, chkNotifyTrack);
    setTabOrder(chkNotifyTrack, chkNotifyDownload);
    setTabOrder(chkNotifyDownload, chkShare);
    setTabOrder(chkShare, spnUploadLimit);
    setTabOrder(spnUploadLimit, edtFileDir);
    setTabOrder(edtFileDir, btnSetDir);
    setTabOrder(btnSetDir, rbS_AName);
    setTabOrder(rbS_AName, rbA_SName);
    setTabOrder(rbA_SName, cbbSongNum);
    setTabOrder(cbbSongNum, chkLevelLoudness);
    setTabOrder(chkLevelLoudness, cbbAudioDevice);
    setTabOrder(cbbAudioDevice, btnOK);
    setTabOrder(btnOK, btnCancel);
}

void TfrmSetOption::Fill()
{
    TClientConfig &c = ClientConfig();
    // The system's entry is the truth here, not the saved setting, as it may have been changed
    // outside the program.
    c.AutoRun = Autostart::isEnabled(AutoRunName);
    chkRunOnStart->setChecked(c.AutoRun);
    chkAutPlay->setChecked(c.AutoPlaying);
    chkNotifyTrack->setChecked(c.NotifyTrack);
    chkNotifyDownload->setChecked(c.NotifyDownload);
    chkShare->setChecked(c.Share);
    // A negative stored limit is shown as 0, that is, unlimited.
    spnUploadLimit->setValue(qMax(0, c.UploadLimit));
    chkLevelLoudness->setChecked(c.LevelLoudness);
    // Without rmPWD the box is both greyed and unticked, so a following OK stores AutoLogin as
    // false whatever it was before.
    chkAutoLogin->setEnabled(c.rmPWD);
    chkAutoLogin->setChecked(c.AutoLogin && c.rmPWD);
    // The field shows the folder in use and not the stored string. After OK this full path becomes
    // SavePath, so a relative "Music/" comes back as a path below AppFolder().
    edtFileDir->setText(QDir::toNativeSeparators(EffectiveSaveFolder(c.SavePath, AppFolder())));
    edtFileDir->setCursorPosition(0);
    // A style other than 2 or 3 ticks neither button, and Store then writes 0 if the user picks
    // none.
    rbS_AName->setChecked(c.NamingStyle == 2);
    rbA_SName->setChecked(c.NamingStyle == 3);
    const int at = cbbSongNum->findText(QString::number(c.SongNum));
    if (at >= 0)
        cbbSongNum->setCurrentIndex(at);
    const QString device = c.AudioDevice.trimmed();
    int chosen = cbbAudioDevice->findData(device);
    if (chosen < 0) {
        // Unplugged for now: the choice is kept (the player goes back to it when it is
        // there again), and the list says so.
        cbbAudioDevice->addItem(device + QStringLiteral("（不可用）"), device);
        chosen = cbbAudioDevice->count() - 1;
    }
    cbbAudioDevice->setCurrentIndex(chosen);
}

void TfrmSetOption::SetAudioDevices(const QList<QPair<QString, QString>> &devices)
{
    // Clearing drops the choice and any "unavailable" entry Fill has added, so this must run
    // before Fill. The default entry goes back in first.
    cbbAudioDevice->clear();
    cbbAudioDevice->addItem(DefaultDeviceText, QString());
    for (const auto &[name, description] : devices) {
        // libmpv's own entry for its automatic choice is the default already.
        if (name.isEmpty() || name == QLatin1String("auto"))
            continue;
        // The readable description is shown, or the name if there is none. The name is the entry's
        // data and also its tooltip, which tells apart devices with equal descriptions.
        cbbAudioDevice->addItem(description.isEmpty() ? name : description, name);
        cbbAudioDevice->setItemData(cbbAudioDevice->count() - 1, name, Qt::ToolTipRole);
    }
}

bool TfrmSetOption::Store()
{
    TClientConfig &c = ClientConfig();
    c.AutoRun = chkRunOnStart->isChecked();
    c.AutoPlaying = chkAutPlay->isChecked();
    c.AutoLogin = chkAutoLogin->isChecked();
    c.NotifyTrack = chkNotifyTrack->isChecked();
    c.NotifyDownload = chkNotifyDownload->isChecked();
    c.Share = chkShare->isChecked();
    c.UploadLimit = spnUploadLimit->value();
    c.LevelLoudness = chkLevelLoudness->isChecked();
    QString folder = edtFileDir->text().trimmed();
    // An emptied field leaves the earlier save path in force.
    if (!folder.isEmpty())
        c.SavePath = withSlash(QDir::fromNativeSeparators(folder));
    c.FileDirStyle = 0;
    c.NamingStyle = rbS_AName->isChecked() ? 2 : rbA_SName->isChecked() ? 3 : 0;
    // The entries are the digits 1 to 5, so the conversion cannot fail.
    c.SongNum = cbbSongNum->currentText().toInt();
    c.AudioDevice = cbbAudioDevice->currentData().toString();

    // Done on each OK, even if the box was not touched, so an existing entry is given the
    // program's present path. A failure is only reported: the other settings are still saved, and
    // the next Fill reads the real state again.
    const bool entry = c.AutoRun ? Autostart::enable(AutoRunName, QCoreApplication::applicationFilePath())
                                 : Autostart::disable(AutoRunName);
    if (!entry)
        DialogMessage(this, QStringLiteral("开机启动设置失败"));
    return SaveSettings();
}

void TfrmSetOption::btnSetDirClick()
{
    const QString chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("选择目录"),
                                                             QDir::fromNativeSeparators(edtFileDir->text()),
                                                             QFileDialog::ShowDirsOnly);
    // Cancelling the folder dialog gives an empty string, and the field keeps its text. A chosen
    // folder is only put in the field and reaches the configuration with OK.
    if (!chosen.isEmpty())
        edtFileDir->setText(QDir::toNativeSeparators(withSlash(chosen)));
}

bool ShowOptions(QWidget *parent, const QList<QPair<QString, QString>> &audioDevices)
{
    CentreDialogsOnTheirWindows();
    TfrmSetOption dialog(parent);
    dialog.SetAudioDevices(audioDevices);
    dialog.Fill();
    // False means either that the user cancelled or that saving failed; the caller cannot tell
    // which. After a failed save the configuration in memory already holds the new values.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    return dialog.Store();
}
