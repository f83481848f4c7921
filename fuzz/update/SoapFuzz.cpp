// Both ends of the update service's SOAP conversation: the service's reader of requests and
// the updater's reader of answers, the service list of GetAllUrl and the manifest text an
// answer carries. The first byte picks the reader. The two sides must understand each
// other: what one writes, the other reads back unchanged.
#include "services/update/Soap.h"
#include "updater/UpdateService.h"
#include "updater/uEngineState.h"
#include "updater/uServiceConversation.h"

#include "fuzz/support/FuzzSupport.h"
#include "platform/XmlDoc.h"

namespace {

const QString kNs = QStringLiteral("http://update.example/ProductUpdate_v1");

// Texts an XML document can carry as they are: no control characters but tab, line feed
// and carriage return, no lone surrogates, no non-characters U+FFFE/U+FFFF.
bool xmlSafe(const QString &s)
{
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s.at(i);
        if ((c.unicode() < 0x20 && c != QLatin1Char('\t') && c != QLatin1Char('\n')) ||
            c.unicode() == 0xFFFE || c.unicode() == 0xFFFF)
            return false;
        // A carriage return is read back as a line end.
        if (c == QLatin1Char('\r'))
            return false;
        if (c.isHighSurrogate()) {
            if (i + 1 >= s.size() || !s.at(i + 1).isLowSurrogate())
                return false;
            ++i;
        } else if (c.isLowSurrogate()) {
            return false;
        }
    }
    return true;
}

void serviceReadsRequest(const QByteArray &body)
{
    const update::SoapCall call = update::readCall(body, kNs);
    if (!call.ok) {
        FUZZ_CHECK(!call.error.isEmpty());
        return;
    }
    // What the service understood, written by the updater, reads the same.
    const update::SoapCall again = update::readCall(
        TProductUpdateService::RequestEnvelope(kNs, call.productName, call.updateFileVersion), kNs);
    FUZZ_CHECK(again.ok);
    FUZZ_CHECK(again.productName == call.productName);
    FUZZ_CHECK(again.updateFileVersion == call.updateFileVersion);
}

void updaterReadsAnswer(const QByteArray &body)
{
    const TSoapResult r = TProductUpdateService::ReadAnswer(body);
    if (r.ok()) {
        const TSoapResult again = TProductUpdateService::ReadAnswer(update::answerEnvelope(kNs, r.value));
        FUZZ_CHECK(again.ok() && again.value == r.value);
    } else {
        FUZZ_CHECK(r.value.isEmpty() || r.outcome == TSoapResult::Outcome::Fault);
    }
}

void roundTrips(Fuzz::Input &in)
{
    const QString a = QString::fromUtf8(in.part(QByteArray(1, '\0')));
    const QString b = QString::fromUtf8(in.rest());
    if (!xmlSafe(a) || !xmlSafe(b))
        return;
    const update::SoapCall call = update::readCall(TProductUpdateService::RequestEnvelope(kNs, a, b), kNs);
    FUZZ_CHECK(call.ok && call.productName == a && call.updateFileVersion == b);
    const TSoapResult answer = TProductUpdateService::ReadAnswer(update::answerEnvelope(kNs, a));
    FUZZ_CHECK(answer.ok() && answer.value == a);
    const TSoapResult fault =
        TProductUpdateService::ReadAnswer(update::faultEnvelope(QStringLiteral("soap:Server"), b));
    FUZZ_CHECK(fault.outcome == TSoapResult::Outcome::Fault);
}

void serviceList(const QByteArray &bytes)
{
    const QString text = QString::fromUtf8(bytes);
    const QList<TwsUrl> urls = ParseServiceUrls(text);
    for (const TwsUrl &u : urls) {
        FUZZ_CHECK(!u.Used);
        FUZZ_CHECK(!u.Address.contains(QLatin1Char(';')));
    }
}

void manifestText(const QByteArray &bytes)
{
    const Xml::Document d = ParseManifestText(QString::fromUtf8(bytes));
    if (!d.isNull())
        (void)d.root().name();
}

// The conversation over answers the input gives, one per call (separated by
// "\n--answer--\n"): the kept manifest is always a readable document, the one of before or
// one an answer carried, and no more addresses are asked than the rules allow.
void conversation(Fuzz::Input &in)
{
    const QString prog = Fuzz::scratch() + QStringLiteral("/converse/");
    Fuzz::resetFolder(prog);
    const QByteArray before =
        "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<ProductUpdate><Product/></ProductUpdate>\n";
    Fuzz::writeFile(prog + QStringLiteral("UpdateFile/Server.xml"), before);
    QList<QString> answers;
    while (!in.empty())
        answers << QString::fromUtf8(in.part("\n--answer--\n"));
    TUpdateEngineState state;
    state.ProductName = QStringLiteral("Quavix");
    state.UpdateFileVer = QStringLiteral("0");
    state.ServiceUrls = ParseServiceUrls(QStringLiteral("http://127.0.0.1:1/a;http://127.0.0.1:2/b;"));
    int calls = 0;
    TConversationHooks hooks;
    hooks.call = [&](const QString &, const QString &, const QString &) {
        TSoapResult r;
        if (calls < answers.size()) {
            r.outcome = TSoapResult::Outcome::Ok;
            r.value = answers.at(calls);
        }
        ++calls;
        return r;
    };
    hooks.random = [](int n) { return n - 1; };
    (void)Converse(prog, state, hooks);
    FUZZ_CHECK(calls <= int(state.ServiceUrls.size()) + 1);
    const QByteArray kept = Fuzz::readFile(prog + QStringLiteral("UpdateFile/Server.xml"));
    if (kept != before)
        FUZZ_CHECK(!Xml::Document::parse(kept, TProductUpdateService::MaxAnswerBytes).isNull());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::Input in(data, size);
    switch (in.byte() % 6) {
    case 0:
        serviceReadsRequest(in.rest());
        break;
    case 1:
        updaterReadsAnswer(in.rest());
        break;
    case 2:
        roundTrips(in);
        break;
    case 3:
        serviceList(in.rest());
        break;
    case 4:
        manifestText(in.rest());
        break;
    default:
        conversation(in);
        break;
    }
    return 0;
}
