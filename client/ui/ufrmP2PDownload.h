#pragma once
// The client's main window. It carries the title a second start looks for and receives
// the hand-over of every start argument.
#include "Messages.h"

#include <QWidget>

class QListWidget;
class QLabel;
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

Q_SIGNALS:
    void HandOverReceived(const QString &text);

private:
    WindowChannelReceiver *m_channel;
    QListWidget *m_log;
    QLabel *m_status;
    int m_handOvers = 0;
};
