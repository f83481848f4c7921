// The updater's journals as it finds them on the disk: the day's exception journal an entry
// is appended to, and the installation journal an interrupted installation left. The first
// byte picks the journal.
#include "updater/uExcepteLog.h"
#include "updater/uInstall.h"

#include "fuzz/support/FuzzSupport.h"
#include "platform/XmlDoc.h"

namespace {

void exceptionJournal(const QByteArray &bytes)
{
    const QString prog = Fuzz::scratch() + QStringLiteral("/journal/");
    Fuzz::resetFolder(prog);
    TExcepteLog log(prog);
    log.setTestCode(QStringLiteral("Update"));
    const QString path = log.journalPathFor(QDate::currentDate());
    Fuzz::writeFile(path, bytes);
    const bool readable = !Xml::Document::parse(bytes, 16 * 1024 * 1024).isNull();
    const QString text = QStringLiteral("下载失败 <&> \"x\"");
    log.LogEntry(text, QStringLiteral("2026-12-19 10:00"));
    if (!readable) {
        // A journal that cannot be read is left alone, not replaced by a fresh one.
        FUZZ_CHECK(Fuzz::readFile(path) == bytes);
        return;
    }
    // The entry is the journal's last element, and the journal stays readable.
    const Xml::Document after = Xml::Document::parseFile(path, 32 * 1024 * 1024);
    FUZZ_CHECK(!after.isNull());
    Xml::Node last;
    for (const Xml::Node &c : after.root().children())
        last = c;
    FUZZ_CHECK(!last.isNull() && last.name() == QLatin1String("Log") && last.text() == text);
}

void installJournal(const QByteArray &bytes)
{
    const QString root = Fuzz::scratch() + QStringLiteral("/install");
    const QString prog = root + QStringLiteral("/Quavix/");
    const QString outside = root + QStringLiteral("/outside");
    Fuzz::resetFolder(root);
    Fuzz::writeFile(prog + QStringLiteral("lib/libver.ini"), "[Product]\r\nProductVer=1.0\r\n");
    Fuzz::writeFile(prog + QStringLiteral("Quavix"), "program");
    Fuzz::writeFile(outside + QStringLiteral("/keep"), "outside");
    Fuzz::writeFile(outside + QStringLiteral("/sub/file"), "outside");
    Fuzz::writeFile(InstallFiles::Journal(prog), bytes);
    const auto outsideBefore = Fuzz::listing(outside);
    FUZZ_CHECK(InstallInterrupted(prog));
    QString why;
    const bool restored = RecoverInterruptedInstall(prog, &why);
    // Whatever the journal names, nothing outside the program folder is touched.
    FUZZ_CHECK(Fuzz::listing(outside) == outsideBefore);
    FUZZ_CHECK(QFileInfo::exists(root + QStringLiteral("/Quavix")));
    if (restored)
        FUZZ_CHECK(!InstallInterrupted(prog));
    else
        FUZZ_CHECK(InstallInterrupted(prog) && !why.isEmpty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::Input in(data, size);
    if (in.byte() % 2 == 0)
        exceptionJournal(in.rest());
    else
        installJournal(in.rest());
    return 0;
}
