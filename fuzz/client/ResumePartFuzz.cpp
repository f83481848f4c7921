// The HTTP download's readers of what a server and the disk say: the judge of a (ranged)
// answer from its status and header block, and the part files found beside a target. The
// first byte picks the reader.
#include "client/download/uResumePart.h"

#include "fuzz/support/FuzzSupport.h"

namespace {

void judge(Fuzz::Input &in)
{
    const qint64 from = in.number<qint64>() % (qint64(1) << 40);
    const qint64 expected = in.number<qint64>() % (qint64(1) << 40);
    static const long statuses[] = {200, 206, 416, 204, 301, 404, 500, 0};
    const long status = statuses[in.byte() % 8];
    const QByteArray headers = in.rest();
    const TRangeAnswer a = JudgeRangeAnswer(from, expected, status, headers);
    switch (a.verdict) {
    case TRangeVerdict::StartOver:
        FUZZ_CHECK(status == 200);
        break;
    case TRangeVerdict::Continue:
        // Appending is right only for the rest of the very file the part holds.
        FUZZ_CHECK(status == 206 && from > 0 && a.total == expected && from < expected);
        break;
    case TRangeVerdict::Complete:
        FUZZ_CHECK(status == 416 && from == expected && a.total == expected);
        break;
    case TRangeVerdict::AskAgain:
        FUZZ_CHECK((status == 206 || status == 416) && from > 0);
        break;
    case TRangeVerdict::Unusable:
        FUZZ_CHECK(status != 200);
        break;
    }
    const QByteArray v = HeaderValue(headers, "Content-Range");
    FUZZ_CHECK(v == v.trimmed());
}

// A target name and the part files beside it: the resumable one is found, the others go,
// files of other names stay.
void parts(Fuzz::Input &in)
{
    const QString folder = Fuzz::scratch() + QStringLiteral("/parts/");
    Fuzz::resetFolder(folder);
    QString name = QString::fromUtf8(in.part(QByteArray(1, '\0')));
    name.remove(QLatin1Char('/'));
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.toUtf8().size() > 200)
        return;
    const QString target = folder + name;
    const qint64 total = in.number<uint16_t>();
    FUZZ_CHECK(ResumePartName(target, total) ==
               target + QLatin1Char('.') + QString::number(total) + QStringLiteral(".http.part"));
    QString back;
    FUZZ_CHECK(IsResumePartName(QFileInfo(ResumePartName(target, total)).fileName(), &back) && back == name);

    const qint64 size = total == 0 ? 0 : in.number<uint16_t>() % (total + 1);
    if (!Fuzz::writeFile(ResumePartName(target, total), QByteArray(size, 'p')))
        return;
    // Other files: an oversized part, someone else's part, the rest of the input as names.
    Fuzz::writeFile(ResumePartName(target, total + 7), QByteArray(int(total + 8), 'o'));
    const QString other = folder + QStringLiteral("other.mp3");
    if (other != target)
        Fuzz::writeFile(ResumePartName(other, 10), "x");
    while (!in.empty()) {
        QString n = QString::fromUtf8(in.part(QByteArray(1, '\0')));
        n.remove(QLatin1Char('/'));
        if (!n.isEmpty() && n != QLatin1String(".") && n != QLatin1String("..") && n.toUtf8().size() < 200 &&
            !QFileInfo::exists(folder + n))
            Fuzz::writeFile(folder + n, "n");
    }
    const auto before = Fuzz::listing(folder);
    const TResumePart found = FindResumePart(target);
    if (size > 0) {
        FUZZ_CHECK(found.path == ResumePartName(target, total));
        FUZZ_CHECK(found.size == size && found.total == total);
    } else {
        FUZZ_CHECK(found.path.isEmpty());
    }
    // Only parts of this target went.
    const auto after = Fuzz::listing(folder);
    for (auto it = before.begin(); it != before.end(); ++it) {
        if (after.contains(it.key()))
            continue;
        QString of;
        FUZZ_CHECK(IsResumePartName(it.key(), &of) && of == name);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::Input in(data, size);
    if (in.byte() % 2 == 0)
        judge(in);
    else
        parts(in);
    return 0;
}
