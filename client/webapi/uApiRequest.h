#pragma once
// One call of the catalogue web service: fill a method template, GET base + method text,
// read the XML answer's envelope. Result codes at the edge: 0 success, -1 nothing
// received, -2 an answer that could not be read, any other value the service's code.
#include "client/app/uCommon.h"
#include "platform/XmlDoc.h"

#include <QByteArray>
#include <QList>
#include <QString>

constexpr int ApiNothingReceived = -1;
// Not one of the service's codes: the answer arrived but is not a usable XML document.
constexpr int ApiMalformed = -2;

// Answers parsed in memory are capped; a catalogue answer of a few thousand records is
// well below a megabyte.
constexpr qint64 ApiMaxAnswerBytes = 16 * 1024 * 1024;

// A value placed into a method template, already in the bytes that go on the request line.
class ApiValue {
public:
    ApiValue(int number); // decimal, for %d and %s alike
    // Free texts typed by the user: UTF-8, percent escapes, "+" for blanks, lower case.
    static ApiValue Encoded(const QString &text);
    // Every other value goes out as its code page 936 bytes as held; only the bytes that
    // would change the structure of the request line (blanks, controls, & # % +) are
    // escaped, so a password holding "&" can neither break nor extend the query.
    static ApiValue Raw(const QString &text);
    // Bytes inserted exactly as given (callers that must send a literal such as "''").
    static ApiValue Literal(const QByteArray &bytes);

    const QByteArray &bytes() const { return m_bytes; }

private:
    ApiValue() = default;
    QByteArray m_bytes;
};

// The answer of one call, with transport, service error and parse error kept apart.
class [[nodiscard]] ApiResponse {
public:
    enum class Status {
        Data,         // a document element without an "err" child
        ServiceError, // an "err" child (or, where asked, an "err" document element)
        Empty,        // nothing received: transport failure, HTTP error status, empty body
        Malformed,    // bytes arrived but are not an acceptable XML document
    };

    Status status = Status::Empty;
    int serviceCode = 0; // "code" of "err"; 0 when it has none
    HttpResult http;
    Xml::Document doc;

    bool isData() const { return status == Status::Data; }
    bool isMalformed() const { return status == Status::Malformed; }
    Xml::Node root() const { return doc.root(); }
    // 0, -1, -2 or the service's code.
    int result() const;
};

// Fills "%s" and "%d" placeholders in order ("%%" is a percent sign). A placeholder with no
// value left becomes empty; values beyond the placeholders are dropped.
QByteArray FillTemplate(const QString &methodTemplate, const QList<ApiValue> &values);

// Reads the envelope of an answer body. With errDocument the error is the document element
// itself, named "err", and "err" children carry no meaning (the sign-out answer).
ApiResponse ReadApiAnswer(const QByteArray &body, bool errDocument = false);

struct ApiCallOptions {
    bool http10 = true;
    bool errDocument = false;
};

// GETs the address and reads the answer. Never throws.
ApiResponse ApiFetch(const QByteArray &address, const ApiCallOptions &options = {});

// base + FillTemplate(template, values), fetched and read.
ApiResponse ApiRequest(const QString &base, const QString &methodTemplate, const QList<ApiValue> &values,
                       const ApiCallOptions &options = {});
// The same with the configured catalogue base address ([webServices] url).
ApiResponse ApiRequest(const QString &methodTemplate, const QList<ApiValue> &values,
                       const ApiCallOptions &options = {});

// The message of a service code; chinese selects the Chinese text (what the client shows).
QString ApiError(int code, bool chinese = true);

// The request address as it may appear in a trace: the method name only, no values.
QString ApiTraceText(const QByteArray &address);
