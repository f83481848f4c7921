/*
 * Turns a method template and its values into one GET and sorts the reply into data, service
 * error, empty or malformed. ApiRequest joins the base with the bytes FillTemplate produces,
 * ApiFetch downloads the body into memory, ReadApiAnswer classifies it, and ApiResponse::result()
 * folds the outcome into one number. Escaping is settled when an ApiValue is made, so FillTemplate
 * inserts its bytes untouched. No state is kept between calls.
 */
#include "client/webapi/uApiRequest.h"

#include "client/app/Common_Config.h"
#include "client/app/tool.h"
#include "client/app/uTraceM.h"
#include "platform/Encoding.h"

#include <QBuffer>

ApiValue::ApiValue(int number) : m_bytes(QByteArray::number(number)) {}

ApiValue ApiValue::Encoded(const QString &text)
{
    ApiValue v;
    v.m_bytes = UrlEncode(text).toLatin1();
    return v;
}

// The tests run on the converted bytes. The second byte of a code page 936 character starts at
// 0x40 and is never 0x7F, so no half of a Chinese character is mistaken for a special byte.
// Example: "a&b" becomes "a%26b", as "&" is 0x26 and gives hex[2] and hex[6].
ApiValue ApiValue::Raw(const QString &text)
{
    static const char hex[] = "0123456789ABCDEF";
    ApiValue v;
    const QByteArray cp = Encoding::toCp936(text);
    v.m_bytes.reserve(cp.size());
    for (const char ch : cp) {
        // Unsigned, because where char is signed a byte above 0x7F would be negative: it would
        // pass the "<= 0x20" test and index outside hex.
        const auto b = static_cast<unsigned char>(ch);
        if (b <= 0x20 || b == 0x7F || b == '&' || b == '#' || b == '%' || b == '+') {
            v.m_bytes.append('%');
            v.m_bytes.append(hex[b >> 4]);
            v.m_bytes.append(hex[b & 0xF]);
        } else {
            v.m_bytes.append(ch);
        }
    }
    return v;
}

ApiValue ApiValue::Literal(const QByteArray &bytes)
{
    ApiValue v;
    v.m_bytes = bytes;
    return v;
}

int ApiResponse::result() const
{
    switch (status) {
    case Status::Data:
        return 0;
    case Status::ServiceError:
        return serviceCode;
    case Status::Empty:
        return ApiNothingReceived;
    case Status::Malformed:
        break;
    }
    return ApiMalformed;
}

QByteArray FillTemplate(const QString &methodTemplate, const QList<ApiValue> &values)
{
    // Converted first so that the literal text and the inserted values share one encoding; "%" is
    // 0x25 and cannot be part of a double-byte character.
    const QByteArray t = Encoding::toCp936(methodTemplate);
    QByteArray out;
    out.reserve(t.size() + 64);
    qsizetype next = 0;
    for (qsizetype i = 0; i < t.size(); ++i) {
        const char ch = t.at(i);
        if (ch == '%' && i + 1 < t.size()) {
            const char spec = t.at(i + 1);
            if (spec == 's' || spec == 'd') {
                if (next < values.size())
                    out.append(values.at(next).bytes());
                // Advances even when the values have run out. Example: "a=%s&b=%d&c=5%%" with "x"
                // and 7 gives "a=x&b=7&c=5%"; with "x" alone it gives "a=x&b=&c=5%".
                ++next;
                ++i;
                continue;
            }
            if (spec == '%') {
                out.append('%');
                ++i;
                continue;
            }
        }
        // Also reached by a "%" at the very end or before another letter, which is copied as it
        // stands. Inserted values are never scanned again, so a "%" inside them is not taken for a
        // placeholder.
        out.append(ch);
    }
    return out;
}

ApiResponse ReadApiAnswer(const QByteArray &body, bool errDocument)
{
    ApiResponse r;
    if (body.isEmpty()) {
        r.status = ApiResponse::Status::Empty;
        return r;
    }
    r.doc = Xml::Document::parse(body, ApiMaxAnswerBytes);
    if (r.doc.error() != Xml::Document::Error::None) {
        r.status = ApiResponse::Status::Malformed;
        return r;
    }
    const Xml::Node root = r.doc.root();
    // Starts as a null node and stays so when no error element is found, which is what makes the
    // answer count as data.
    Xml::Node err;
    if (errDocument) {
        if (root.name() == QLatin1String("err"))
            err = root;
    } else {
        err = root.firstChild("err");
    }
    if (err) {
        r.status = ApiResponse::Status::ServiceError;
        // An "err" without a usable code counts as 0, as the service's clients always read it.
        bool ok = false;
        const int code = err.attribute("code").trimmed().toInt(&ok);
        // With code 0, result() gives the same 0 as for a data answer, so callers must ask
        // isData() before using the content.
        r.serviceCode = ok ? code : 0;
        return r;
    }
    r.status = ApiResponse::Status::Data;
    return r;
}

ApiResponse ApiFetch(const QByteArray &address, const ApiCallOptions &options)
{
    QByteArray body;
    HttpResult http;
    {
        // The buffer writes straight into body; the inner block ends it before body is cleared or
        // parsed.
        QBuffer buffer(&body);
        buffer.open(QIODevice::WriteOnly);
        HttpOptions opts = HttpDefaults();
        opts.http10 = options.http10;
        // The same limit guards the download here and the parser in ReadApiAnswer.
        opts.maxBytes = ApiMaxAnswerBytes;
        opts.maxRedirects = 10;
        opts.resumeFrom = 0;
        opts.progress = nullptr;
        http = HttpGet(address, buffer, opts);
    }
    // A cut-off or oversized answer is not half an answer: it counts as nothing received.
    if (!http.ok())
        body.clear();
    ApiResponse r = ReadApiAnswer(body, options.errDocument);
    // Set after the call because ReadApiAnswer returns a fresh response that knows nothing of the
    // transport.
    r.http = http;
    if (r.status == ApiResponse::Status::Empty || r.status == ApiResponse::Status::Malformed)
        Trace(QStringLiteral("web service %1: %2")
                  .arg(ApiTraceText(address),
                       r.status == ApiResponse::Status::Empty
                           ? (http.ok() ? QStringLiteral("empty answer") : http.errorText)
                           : r.doc.errorText()));
    return r;
}

ApiResponse ApiRequest(const QString &base, const QString &methodTemplate, const QList<ApiValue> &values,
                       const ApiCallOptions &options)
{
    // Nothing is put between the two parts, so the base must end exactly where the template
    // begins.
    return ApiFetch(Encoding::toCp936(base) + FillTemplate(methodTemplate, values), options);
}

ApiResponse ApiRequest(const QString &methodTemplate, const QList<ApiValue> &values,
                       const ApiCallOptions &options)
{
    return ApiRequest(ClientConfig().System.url, methodTemplate, values, options);
}

QString ApiTraceText(const QByteArray &address)
{
    // Values (passwords, tokens, user names) never reach a trace: keep the method only.
    const qsizetype q = address.indexOf("method=");
    // 7 is the length of "method=". Example: "x?method=getA&id=5" leaves "getA&id=5" here and
    // "getA" after the cut at "&".
    QByteArray method = q >= 0 ? address.mid(q + 7) : address;
    const qsizetype amp = method.indexOf('&');
    if (amp >= 0)
        method.truncate(amp);
    // Without a method name the whole address was kept, so everything from "?" on is dropped to
    // keep values out.
    if (q < 0) {
        const qsizetype query = method.indexOf('?');
        if (query >= 0)
            method.truncate(query);
    }
    return QString::fromLatin1(method.left(120));
}

QString ApiError(int code, bool chinese)
{
    struct Entry {
        int code;
        const char *zh;
        const char *en;
    };
    static const Entry table[] = {
        {1, "对象未找到", "Objecct not found"},
        {10, "Seesion Token 已经失效", "Session Token invalid"},
        {96, "歌单名称/备注不能包含特殊字符", "Invalid signature"},
        {97, "需要签名，但是没有传递这个参数", "Missing signature"},
        {99, "用户未登录或权限不足/session失效",
         "User not logged in / Insufficient permissions/session invild"},
        {100, "API Key不正确", "Invalid API Key"},
        {105, "服务暂时不可用", "Service currently unavailable"},
        {112, "调用的方法不存在", " Method not found"},
        {125, "没有指定某些必需的参数", "Missing required argument"},
        {126, "API Key已经过期", "API Key expired"},
        {128, "用户被禁用", "User disabled"},
    };
    // A code missing from the table, such as the client's own -1 and -2, falls through to the
    // general message.
    for (const Entry &e : table)
        if (e.code == code)
            return QString::fromUtf8(chinese ? e.zh : e.en);
    return chinese ? QStringLiteral("其他错误") : QStringLiteral("Othre Error");
}
