#pragma once
// The updater's journal: one XML file per day in the program folder's Log folder, holding
// the machine's identifiers and one element per entry, and the send state the upload
// library's requests leave in the user's settings.
#include "platform/Messages.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

// The journal's messages (none of the updater's own parts sends them).
enum : uint {
    UM_LOGSENT = 0x401,        // the journals were sent: remember it and delete the sent files
    UM_LOGSENDREQUEST = 0x402, // ask the upload library to send the journals
    UM_LOGRESERVED1 = 0x403,
    UM_LOGRESERVED2 = 0x404,
};

class TExcepteLog : public QObject, public MessageTarget {
    Q_OBJECT
public:
    // `programFolder` with or without a trailing "/".
    explicit TExcepteLog(const QString &programFolder, QObject *parent = nullptr);

    // The program's test code written with each entry ("Update" in the updater).
    void setTestCode(const QString &code) { m_testCode = code; }
    QString testCode() const { return m_testCode; }

    // Appends an entry; never fails towards the caller. Without the machine identifiers no
    // journal is created.
    void LogEntry(const QString &text, const QString &time);
    void LogEntry(const QString &text) { LogEntry(text, LogTime(QDateTime::currentDateTime())); }

    // The journal file of this process: fixed at its first entry.
    QString journalPath() const { return m_journalPath; }
    QString journalPathFor(const QDate &day) const;

    QStringList &sentFiles() { return m_sentFiles; }

    // Shows a library failure of a send request to the user (a plain error box in the program).
    std::function<void(const QString &)> onError;

    qintptr handleMessage(uint msg, const QVariant &wParam, const QVariant &lParam) override;

    // "YYYY-MM-DD hh:mm"
    static QString LogTime(const QDateTime &t);
    // The process-wide tag put in front of journal names and after the send-state key; empty here.
    static QString &LogTag();
    // Where the send state lives, and its section.
    static QString SendStatePath();
    static QString SendStateSection();

private:
    bool writeSendState(const QString &state);

    QString m_folder;
    QString m_testCode;
    QString m_journalPath;
    QStringList m_sentFiles;
};
