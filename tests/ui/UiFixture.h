#pragma once
// A music library window against the reference catalogue service: a private program
// folder with the skin pictures, the catalogue client pointed at the service, the track
// list controller and the window, and a hand that answers the window's message boxes.
#include "tests/support/CatalogueServer.h"
#include "tests/support/ProgramFolder.h"

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>

class LResourceService;
class TMusicTopics;
class TfrmMusicLibraiy;
class QWidget;

namespace quavix::test {

// Points the client at the catalogue service from a program folder made with the skin
// pictures, nobody signed in; what went wrong, or an empty text.
QString PointClientAt(const CatalogueServer &server, const ProgramFolder &folder);
// Waits for the record loaders that run on by themselves: they fill records of the
// signed-in user object, which is replaced for the next test only once they are through.
void WaitForRecordLoaders();
// Whether every panel `topics` shows has its cover fetched (and there is a panel at all).
bool CoversIn(TMusicTopics *topics);

// Answers every modal message box as it opens: records its text and presses OK (or
// Cancel), ticking its check box first when asked.
class ModalHand : public QObject {
public:
    ModalHand();
    QStringList texts;
    bool cancel = false;
    bool tickCheckBox = false;

private:
    void look();
    QTimer m_timer;
};

class MusicLibraryRig {
public:
    // portraits: export the demo portraits into Actor/.
    explicit MusicLibraryRig(bool portraits = false, const QStringList &serverArgs = {});
    ~MusicLibraryRig();

    bool ok() const { return m_ok; }
    QString error() const { return m_error; }
    QString folder() const { return m_folder.path(); }

    CatalogueServer server;
    std::unique_ptr<LResourceService> local;
    std::unique_ptr<TMusicTopics> topics;
    std::unique_ptr<TfrmMusicLibraiy> form;
    QStringList hints;
    ModalHand hand;

private:
    ProgramFolder m_folder;
    bool m_ok = false;
    QString m_error;
};

// A left click in the middle of a control (or at a point of it).
void Click(QWidget *w);
void Click(QWidget *w, QPoint pos);
void DoubleClick(QWidget *w, QPoint pos);
// Types a text as key presses (any characters, not only ASCII).
void TypeText(QWidget *w, const QString &text);

} // namespace quavix::test
