/*
 * Keeps a daily XML journal and records whether it was sent. An entry goes through path selection,
 * creation of the file with the machine identifiers if it is absent, then a parse, append and save
 * of the whole document. Separately, the message handler asks the upload library to send and notes
 * the outcome in an ini file, whose section carries the same process-wide tag as the journal
 * names. Journal failures are swallowed here, while a library failure during a send request goes
 * to onError.
 */
#include "updater/uExcepteLog.h"

#include "platform/IniFile.h"
#include "platform/SpecialFolders.h"
#include "platform/XmlDoc.h"
#include "updater/uDllCommon.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
// A journal grows by one short line per step; anything far larger is not ours to extend.
constexpr qsizetype MaxJournalSize = 16 * 1024 * 1024;
} // namespace

TExcepteLog::TExcepteLog(const QString &programFolder, QObject *parent)
    : QObject(parent), m_folder(programFolder)
{
    setObjectName(QStringLiteral("ExcepteLog"));
    // Paths are built by plain concatenation, so the folder must end in a slash from here on.
    if (!m_folder.endsWith(QLatin1Char('/')))
        m_folder += QLatin1Char('/');
}

// Returns a reference to one static string, so an assignment through it changes the tag for every
// instance. A journal path that is already fixed keeps the old tag.
QString &TExcepteLog::LogTag()
{
    static QString tag;
    return tag;
}

QString TExcepteLog::LogTime(const QDateTime &t)
{
    return t.toString(QStringLiteral("yyyy-MM-dd hh:mm"));
}

QString TExcepteLog::journalPathFor(const QDate &day) const
{
    return m_folder + QStringLiteral("Log/") + LogTag() + QLatin1Char('_') +
           day.toString(QStringLiteral("yyyyMMdd")) + QStringLiteral("_Log.xml");
}

void TExcepteLog::LogEntry(const QString &text, const QString &time)
{
    try {
        // The day is taken once: a process that runs past midnight goes on writing to the file of
        // the day it made its first entry.
        if (m_journalPath.isEmpty())
            m_journalPath = journalPathFor(QDate::currentDate());
        QDir().mkpath(m_folder + QStringLiteral("Log"));
        if (!QFileInfo::exists(m_journalPath)) {
            // Raises when the identifier library is missing: then there is no journal at all.
            const QString cpu = GetCPUID();
            const QString mac = GetMAC();
            Xml::Document doc = Xml::Document::create("Message");
            doc.root().setAttribute("CPUID", cpu);
            doc.root().setAttribute("MACID", mac);
            if (!doc.save(m_journalPath, "GB2312"))
                return;
        }
        // The file is read back for each entry, even right after its creation, so entries from
        // earlier runs that day are kept. A null document drops the entry and leaves the file as
        // it was.
        Xml::Document doc = Xml::Document::parseFile(m_journalPath, MaxJournalSize);
        if (doc.isNull())
            return;
        Xml::Node entry = doc.root().appendTextChild("Log", text);
        entry.setAttribute("TestCode", m_testCode);
        entry.setAttribute("time", time);
        // The journal never stands in the way of an update: an entry that cannot be written
        // is lost.
        (void)doc.save(m_journalPath, "GB2312");
    } catch (...) {
        // The journal never stands in the way of an update.
    }
}

QString TExcepteLog::SendStatePath()
{
    return SpecialFolders::configFolder() + QStringLiteral("/UpdateSendState.ini");
}

QString TExcepteLog::SendStateSection()
{
    return QStringLiteral("Software\\Corvane\\") + LogTag();
}

bool TExcepteLog::writeSendState(const QString &state)
{
    try {
        IniFile ini(SendStatePath());
        ini.writeString(SendStateSection(), QStringLiteral("SendDate"),
                        QDate::currentDate().toString(QStringLiteral("yyyyMMdd")));
        ini.writeString(SendStateSection(), QStringLiteral("SendState"), state);
        return ini.save();
    } catch (...) {
        return false;
    }
}

// Returns 1 for a message it handled and 0 for the others; both parameters are ignored.
qintptr TExcepteLog::handleMessage(uint msg, const QVariant &, const QVariant &)
{
    switch (msg) {
    case UM_LOGSENT:
        // The state is saved before anything is deleted: if it cannot be written, the journals
        // stay on disk.
        if (writeSendState(QStringLiteral("1"))) {
            for (const QString &f : std::as_const(m_sentFiles))
                if (QFileInfo::exists(f))
                    QFile::remove(f);
        }
        return 1;
    case UM_LOGSENDREQUEST:
        try {
            Upload_ExceptionTransact(2);
        } catch (const EDllError &e) {
            if (onError)
                onError(e.message());
        }
        // Reached after a library failure too, so the state reads "0" from the request until a
        // UM_LOGSENT message sets it to "1".
        writeSendState(QStringLiteral("0"));
        return 1;
    default:
        return 0;
    }
}
