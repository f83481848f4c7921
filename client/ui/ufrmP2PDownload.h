#pragma once
// The client's main window. It carries the title a second start looks for and receives
// the hand-over of every start argument. Until the full main window is built it is a
// small host: the player frame, the default play list and the hand-over log, with the
// music library docked beside it; messages meant for the full main window are dropped.
#include "Messages.h"

#include <QWidget>
#include <memory>

class QListWidget;
class QLabel;
class QTreeWidget;
class LResourceService;
class TDefaultPalyList;
class TMagnetic;
class TMusicTopics;
class TTreeListRows;
class TfraPlayer;
class THintInfo;
class WindowChannelReceiver;

class TfrmP2PDownload : public QWidget, public MessageTarget {
    Q_OBJECT
public:
    explicit TfrmP2PDownload(QWidget *parent = nullptr);
    ~TfrmP2PDownload() override;

    // A hand-over record arrived (from a later start, or our own start argument).
    void WMCopyData(const QByteArray &record);
    qintptr handleMessage(uint msg, const QVariant &wParam, const QVariant &lParam) override;

    int HandOverCount() const { return m_handOvers; }
    TMusicTopics *Topics() const { return m_topics.get(); }
    TfraPlayer *Player() const { return m_player; }
    void ShowHintText(const QString &text);

Q_SIGNALS:
    void HandOverReceived(const QString &text);

protected:
    void showEvent(QShowEvent *event) override;
    void moveEvent(QMoveEvent *event) override;

private:
    WindowChannelReceiver *m_channel;
    QListWidget *m_log;
    QLabel *m_status;
    TfraPlayer *m_player = nullptr;
    QTreeWidget *m_defaultTree = nullptr;
    std::unique_ptr<LResourceService> m_local;
    std::unique_ptr<TTreeListRows> m_rows;
    std::unique_ptr<TDefaultPalyList> m_defaultList;
    std::unique_ptr<TMusicTopics> m_topics;
    TMagnetic *m_magnet = nullptr;
    THintInfo *m_hint = nullptr;
    bool m_libraryShown = false;
    int m_handOvers = 0;
};
