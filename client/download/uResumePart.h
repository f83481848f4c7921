#pragma once
// The part file of an HTTP download and whether a server's answer may continue it.
//
// An audio file is written as "<target>.<total>.http.part" beside its target, <total>
// being the size the server announced for the whole file. A transfer that ends before the
// last byte (stopped, failed, or cut by the end of the program) keeps that file, and the
// next one asks only for the missing bytes. The answer continues the part only when it is
// a 206 whose Content-Range starts at the part's size and names the same total; any other
// answer means the server ignores ranges or its copy changed, and the file starts over.
//
// Only one transfer writes the part of a target at a time; a process-wide claim keeps a
// worker that is still ending and the next one for the same track apart.
#include <QByteArray>
#include <QString>

// What an answer to a (possibly ranged) request means for the part file.
enum class TRangeVerdict {
    Continue,  // 206 from the part's end to the expected total: append
    StartOver, // a whole file (200): write it from the start
    Complete,  // 416 "*/total" for a part that holds all of it: the part is the file
    AskAgain,  // a range answer that does not fit the part: drop it and ask without range
    Unusable,  // no file at all (a 206 nobody asked for, another status)
};

struct TRangeAnswer {
    TRangeVerdict verdict = TRangeVerdict::Unusable;
    qint64 total = -1; // the whole file's size as the answer tells it, -1 unknown
};

// The answer (status and header block) to a request for the bytes from `from` on of a file
// whose whole size was `expectedTotal`; from 0 for a plain request.
TRangeAnswer JudgeRangeAnswer(qint64 from, qint64 expectedTotal, long status, const QByteArray &headers);

// The value of a header in a header block (the first one of that name), trimmed.
QByteArray HeaderValue(const QByteArray &headers, const QByteArray &name);

QString ResumePartName(const QString &target, qint64 total);

struct TResumePart {
    QString path;
    qint64 total = 0;
    qint64 size = 0;
};

// The resumable part of a target: the one with the most bytes that does not hold more than
// its total. Every other part of the target is deleted. Empty path when there is none.
TResumePart FindResumePart(const QString &target);

// Drops the parts of a target: those nobody writes at once, the one being written when its
// transfer lets go of it.
void DiscardResumeParts(const QString &target);

// Whether a file name is a resumable part; its target's file name goes to *targetName.
bool IsResumePartName(const QString &fileName, QString *targetName = nullptr);

// The right to write a target's part file, held for one transfer.
class TPartClaim {
public:
    TPartClaim() = default;
    explicit TPartClaim(const QString &target);
    ~TPartClaim();
    TPartClaim(const TPartClaim &) = delete;
    TPartClaim &operator=(const TPartClaim &) = delete;

    bool Owned() const { return !m_target.isEmpty(); }
    // Claims the target when nobody holds it; true when this claim holds it now.
    bool Take(const QString &target);
    // Lets go of the part: it stays for a later transfer when keep is set, nobody asked to
    // discard it meanwhile and the target has not arrived by another way; else it goes.
    void Release(const QString &partPath, bool keep);

private:
    QString m_target;
};
