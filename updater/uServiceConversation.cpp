/*
 * Asks the update service for its manifest and stores the answer as UpdateFile/Server.xml.
 * Converse picks an address with ChooseServiceAddress, calls it through the hooks and moves to
 * another address after a failure. The list of addresses with its Used marks lives in the engine
 * state and is shared by both.
 */
#include "updater/uServiceConversation.h"

#include "platform/AtomicFile.h"
#include "platform/Encoding.h"
#include "platform/XmlDoc.h"

#include <QDir>

namespace {

QString withSlash(const QString &folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

bool noteAddress(const QString &folder, const QString &address)
{
    if (!QDir().mkpath(folder + QStringLiteral("log")))
        return false;
    return AtomicFile::write(folder + QStringLiteral("log/Update.txt"), Encoding::toCp936(address) + "\r\n");
}

} // namespace

bool ChooseServiceAddress(const QString &programFolder, TUpdateEngineState &state,
                          const std::function<int(int)> &random, bool next)
{
    QList<TwsUrl> &urls = state.ServiceUrls;
    if (urls.isEmpty())
        return false;
    qsizetype chosen = -1;
    // The first try is drawn at random; later ones take the unused addresses in list order. With
    // three addresses and a first draw of index 1, the next are 0 and 2; after that all marks are
    // cleared and a new draw is made.
    if (next && !state.ServiceAddress.isEmpty()) {
        for (qsizetype i = 0; i < urls.size() && chosen < 0; ++i)
            if (!urls[i].Used)
                chosen = i;
        if (chosen < 0)
            for (TwsUrl &u : urls)
                u.Used = false;
    }
    // qBound keeps a result of random that lies outside the list from becoming a bad index.
    if (chosen < 0)
        chosen = qBound<qsizetype>(0, qsizetype(random(int(urls.size()))), urls.size() - 1);
    urls[chosen].Used = true;
    state.ServiceAddress = urls[chosen].Address;
    return noteAddress(withSlash(programFolder), state.ServiceAddress);
}

Xml::Document ParseManifestText(const QString &text)
{
    QString body = text;
    // Drop the declaration: the text is Unicode now, and is parsed as its UTF-8 bytes.
    const QString trimmed = body.trimmed();
    if (trimmed.startsWith(QLatin1String("<?xml"))) {
        const qsizetype end = trimmed.indexOf(QLatin1String("?>"));
        body = end < 0 ? trimmed : trimmed.mid(end + 2);
    }
    return Xml::Document::parse(body.toUtf8(), TProductUpdateService::MaxAnswerBytes);
}

bool Converse(const QString &programFolder, TUpdateEngineState &state, const TConversationHooks &hooks)
{
    const QString folder = withSlash(programFolder);
    if (!ChooseServiceAddress(folder, state, hooks.random, false))
        return false;
    const int addresses = int(state.ServiceUrls.size());
    QString answer = QStringLiteral("-1");
    int attempts = 0;
    bool failed = false;
    // "-1" stands for no answer yet and keeps the loop going. The limit lets one more call through
    // than there are addresses: four for three.
    while (answer == QLatin1String("-1")) {
        if (attempts > addresses || state.TimedOut)
            return false;
        ++attempts;
        failed = false;
        const TSoapResult r = hooks.call(state.ServiceAddress, state.ProductName, state.UpdateFileVer);
        if (r.ok()) {
            answer = r.value;
            if (hooks.log)
                hooks.log(QStringLiteral("连接到WebService服务器"));
            if (!QDir().mkpath(folder + QStringLiteral("UpdateFile"))) {
                failed = true;
            } else if (!answer.isEmpty()) {
                // "-1" is no XML document either: it fails here and the next address is asked.
                const Xml::Document manifest = ParseManifestText(answer);
                failed = manifest.isNull() || manifest.root().isNull() ||
                         !manifest.save(folder + QStringLiteral("UpdateFile/Server.xml"), "GB2312");
            }
        } else {
            failed = true;
        }
        if (failed && !ChooseServiceAddress(folder, state, hooks.random, true))
            return false;
    }
    // An answer that is neither "-1" nor readable XML leaves the loop with failed set. An empty
    // answer counts as success and writes no Server.xml.
    return !failed;
}
