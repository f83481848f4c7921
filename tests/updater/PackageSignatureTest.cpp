// The updater's signature check against signatures made by the publisher's package tool.
#include "platform/XmlDoc.h"
#include "services/update/PackageSigning.h"
#include "updater/uPackageSignature.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Returns void because the ASSERT macros need it. A failure here ends only this function and marks
// the test as failed; the caller carries on. The file is closed on return, so its content is
// complete before anything reads it.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(content), content.size());
}

// A file that is missing or cannot be opened gives an empty array, the same as an empty file, so
// callers check the size where the difference matters.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Each test gets a temporary folder with a fresh key pair and a small signed release, and may
// damage both freely, since the folder goes away with the fixture.
class PackageSignatureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QString error;
        // Writes the secret key to the file and returns the public key as 64 hex digits, which
        // stand for 32 bytes.
        publicKeyHex = update::generateKeys(dir.filePath(QStringLiteral("publisher.key")), error);
        ASSERT_EQ(publicKeyHex.size(), 64) << error.toStdString();
        secretKey = update::readSecretKey(dir.filePath(QStringLiteral("publisher.key")), error);
        ASSERT_FALSE(secretKey.isEmpty()) << error.toStdString();

        release = dir.filePath(QStringLiteral("release"));
        ASSERT_TRUE(QDir().mkpath(release + QStringLiteral("/lib")));
        // Larger than one read chunk, so the streamed hash covers several pieces.
        QByteArray big(700 * 1024, '\0');
        // The shift by 9 changes the pattern from one 512-byte block to the next, so the content
        // is not a single short sequence repeated throughout.
        for (int i = 0; i < big.size(); ++i)
            big[i] = static_cast<char>((i * 31) ^ (i >> 9));
        writeFile(release + QStringLiteral("/lib/Download.so"), big);
        writeFile(release + QStringLiteral("/QuavixSetup.run"), "#!/bin/sh\necho setup\n");
        writeFile(release + QStringLiteral("/empty.dat"), QByteArray());
        QStringList signedFiles;
        ASSERT_TRUE(update::signRelease(release, secretKey, signedFiles, error)) << error.toStdString();
        // The names are relative to the release folder and sorted by character code, which puts
        // the capital Q before the small letters.
        ASSERT_EQ(signedFiles, (QStringList{QStringLiteral("QuavixSetup.run"), QStringLiteral("empty.dat"),
                                            QStringLiteral("lib/Download.so")}));
    }

    QTemporaryDir dir;
    QByteArray publicKeyHex, secretKey;
    QString release;
};

TEST_F(PackageSignatureTest, AcceptsOnlyTheUntouchedPackageWithItsSignatureAndKey)
{
    const QString package = release + QStringLiteral("/lib/Download.so");
    const QString signature = PackageSignature::SignaturePath(package);
    // Verify takes the 32 raw bytes, while the tool and Install.ini deal in hex.
    const QByteArray goodKey = QByteArray::fromHex(publicKeyHex);
    QString error;
    // A genuine key of the right length, so the case using it fails because the signature does not
    // match and not because of the key's form.
    const QByteArray otherKey =
        QByteArray::fromHex(update::generateKeys(dir.filePath(QStringLiteral("other.key")), error));
    ASSERT_EQ(otherKey.size(), 32);

    struct Case {
        const char *what;
        std::function<void()> change; // applied to the package or its signature
        QByteArray key;
        bool valid;
    };
    const QByteArray original = readFile(package);
    const QByteArray goodSignature = readFile(signature);
    ASSERT_EQ(goodSignature.size(), 64);
    // Each case departs from the good one in a single respect. A signature is exactly 64 raw
    // bytes: 63, 65 or the 128 characters of its hex form are all refused. The last case uses an
    // intact signature by the same key, which still belongs to other content.
    const Case cases[] = {
        {"good", [] {}, goodKey, true},
        {"no key", [] {}, QByteArray(), false},
        {"key of the wrong length", [] {}, goodKey.left(31), false},
        {"wrong key", [] {}, otherKey, false},
        {"missing signature", [&] { QFile::remove(signature); }, goodKey, false},
        {"empty signature", [&] { writeFile(signature, QByteArray()); }, goodKey, false},
        {"short signature", [&] { writeFile(signature, goodSignature.left(63)); }, goodKey, false},
        {"signature with a byte too many", [&] { writeFile(signature, goodSignature + '\n'); }, goodKey,
         false},
        {"signature as hex text", [&] { writeFile(signature, goodSignature.toHex()); }, goodKey, false},
        {"signature altered by one bit",
         [&] {
             QByteArray s = goodSignature;
             s[10] = static_cast<char>(s[10] ^ 0x01);
             writeFile(signature, s);
         },
         goodKey, false},
        {"first byte altered",
         [&] {
             QByteArray p = original;
             p[0] = static_cast<char>(p[0] + 1);
             writeFile(package, p);
         },
         goodKey, false},
        {"byte in a later chunk altered",
         [&] {
             QByteArray p = original;
             // Offset 600 KiB of 700 lies far behind the first read, so the change goes unnoticed
             // unless the whole file is hashed.
             p[600 * 1024] = static_cast<char>(p[600 * 1024] ^ 0x80);
             writeFile(package, p);
         },
         goodKey, false},
        {"one byte appended", [&] { writeFile(package, original + 'x'); }, goodKey, false},
        {"last byte cut off", [&] { writeFile(package, original.chopped(1)); }, goodKey, false},
        {"package missing", [&] { QFile::remove(package); }, goodKey, false},
        {"signature of another package",
         [&] { writeFile(signature, readFile(release + QStringLiteral("/QuavixSetup.run.sig"))); }, goodKey,
         false},
    };
    for (const Case &c : cases) {
        // Both files are written anew in each round, because the changes stay on disk and some
        // cases delete a file. This makes the order of the cases irrelevant.
        writeFile(package, original);
        writeFile(signature, goodSignature);
        c.change();
        EXPECT_EQ(PackageSignature::Verify(package, c.key), c.valid) << c.what;
    }
}

TEST_F(PackageSignatureTest, EveryFileOfTheReleaseIsSignedIncludingAnEmptyOne)
{
    const QByteArray key = QByteArray::fromHex(publicKeyHex);
    for (const char *name : {"QuavixSetup.run", "empty.dat", "lib/Download.so"})
        EXPECT_TRUE(PackageSignature::Verify(release + QLatin1Char('/') + QLatin1String(name), key)) << name;
    // Signing again replaces the signatures and does not sign them in turn.
    QStringList signedFiles;
    QString error;
    // SetUp has already signed the release, so .sig files now lie beside the packages. The count
    // stays at 3 because they are passed over.
    ASSERT_TRUE(update::signRelease(release, secretKey, signedFiles, error));
    EXPECT_EQ(signedFiles.size(), 3);
    EXPECT_FALSE(QFile::exists(release + QStringLiteral("/empty.dat.sig.sig")));
}

TEST_F(PackageSignatureTest, TheKeyComesFromTheInstallationSettings)
{
    const QString folder = dir.filePath(QStringLiteral("program"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString package = release + QStringLiteral("/QuavixSetup.run");
    struct Case {
        const char *what;
        QByteArray ini; // empty: no Install.ini at all
        bool valid;
    };
    // The package and its signature stay good throughout; only the setting varies. Capitals and
    // surrounding blanks are tolerated, but the key must have all its 64 digits, be valid hex and
    // stand in the update section.
    const Case cases[] = {
        {"key set", "[update]\r\nPublicKey=" + publicKeyHex + "\r\n", true},
        {"key in upper case with blanks", "[update]\r\nPublicKey= " + publicKeyHex.toUpper() + " \r\n", true},
        {"no Install.ini", QByteArray(), false},
        {"setting empty", "[update]\r\nPublicKey=\r\n", false},
        {"setting in another section", "[hosts]\r\nPublicKey=" + publicKeyHex + "\r\n", false},
        {"key one digit short", "[update]\r\nPublicKey=" + publicKeyHex.chopped(1) + "\r\n", false},
        {"key with a non-hex digit", "[update]\r\nPublicKey=" + publicKeyHex.chopped(1) + "g\r\n", false},
    };
    for (const Case &c : cases) {
        // Otherwise the case without an Install.ini would still find the key written by the round
        // before.
        QFile::remove(folder + QStringLiteral("/Install.ini"));
        if (!c.ini.isEmpty())
            writeFile(folder + QStringLiteral("/Install.ini"), c.ini);
        EXPECT_EQ(PackageSignature::VerifyInstalled(package, folder), c.valid) << c.what;
    }
}

TEST_F(PackageSignatureTest, KeygenNeverOverwritesASecretKey)
{
    const QString keyFile = dir.filePath(QStringLiteral("publisher.key"));
    const QByteArray before = readFile(keyFile);
    QString error;
    // SetUp has already created this file. The refusal shows as an empty public key together with
    // an error text.
    EXPECT_TRUE(update::generateKeys(keyFile, error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(readFile(keyFile), before);
    // Masks out the owner's bits and expects nothing to remain, so neither the group nor others
    // can read or write the secret key.
    EXPECT_EQ(QFile(keyFile).permissions() &
                  (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());
}

} // namespace

// The publisher's tool names every package of release.xml with its size and digest before it
// signs it, and the updater accepts a file only when it is exactly that package.
TEST_F(PackageSignatureTest, TheSignedReleaseNamesEachPackageAndOnlyThatFileMatchesIt)
{
    // Written without Size, Mode or SHA256, so the values found further down can only have come
    // from signRelease.
    writeFile(
        release + QStringLiteral("/release.xml"),
        "<Release Product=\"Quavix\"><Installer Name=\"QuavixSetup.run\" Version=\"1\" "
        "File=\"QuavixSetup.run\"/>"
        "<Component Name=\"Download.so\" Ver=\"2\" Type=\"2\" DestFolder=\"lib\" File=\"lib/Download.so\"/>"
        "<Component Name=\"Old.so\" Ver=\"2\" Type=\"9\" DestFolder=\"lib\"/></Release>");
    // Only the owner's execute bit is added, yet the recorded mode is 755: the tool notes whether
    // the file is executable and does not copy its permission bits.
    ASSERT_TRUE(QFile::setPermissions(release + QStringLiteral("/lib/Download.so"),
                                      QFile::permissions(release + QStringLiteral("/lib/Download.so")) |
                                          QFile::ExeOwner));
    QStringList signedFiles;
    QString error;
    ASSERT_TRUE(update::signRelease(release, secretKey, signedFiles, error)) << error.toStdString();
    // The signature has to cover release.xml in its final form, so the tool must fill in sizes and
    // digests before it signs.
    EXPECT_TRUE(PackageSignature::Verify(release + QStringLiteral("/release.xml"),
                                         QByteArray::fromHex(publicKeyHex)));

    const Xml::Document xml = Xml::Document::parseFile(release + QStringLiteral("/release.xml"));
    ASSERT_FALSE(xml.isNull());
    // Looks an element up by its Name among the components and the installer. The text returned
    // when none matches keeps a missing element apart from a missing attribute, which the check on
    // Old.so expects to be empty.
    auto attribute = [&xml](const char *element, const char *name) {
        QList<Xml::Node> all = xml.root().children("Component");
        all << xml.root().firstChild("Installer");
        for (const Xml::Node &n : all)
            if (n.attribute("Name") == QLatin1String(element))
                return n.attribute(name);
        return QStringLiteral("<no element>");
    };
    const QString library = release + QStringLiteral("/lib/Download.so");
    const QString setup = release + QStringLiteral("/QuavixSetup.run");
    EXPECT_EQ(attribute("Download.so", "Size"), QString::number(QFileInfo(library).size()));
    EXPECT_EQ(attribute("Download.so", "Mode"), QStringLiteral("755"));
    EXPECT_TRUE(attribute("Old.so", "SHA256").isEmpty()); // a removal has no package
    const QString size = attribute("Download.so", "Size"), digest = attribute("Download.so", "SHA256");
    // A SHA-256 digest has 32 bytes and so 64 hex digits.
    ASSERT_EQ(digest.size(), 64);

    struct Case {
        const char *what;
        QString file, size, digest;
        bool matches;
    };
    // Size and digest must both be given and both match. The second package comes with its own
    // correct size, so only the digest gives it away, while the next case has the right digest and
    // a size one byte too large. The digest is compared without regard to case.
    const QList<Case> cases = {
        {"the package itself", library, size, digest, true},
        {"the digest in capitals", library, size, digest.toUpper(), true},
        {"another package of the release", setup, attribute("QuavixSetup.run", "Size"), digest, false},
        {"the right digest, another size", library, QString::number(size.toLongLong() + 1), digest, false},
        {"no size", library, QString(), digest, false},
        {"no digest", library, size, QString(), false},
        {"a digest that is no hex", library, size, QString(64, QLatin1Char('z')), false},
        {"a missing file", library + QStringLiteral(".gone"), size, digest, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PackageSignature::MatchesRelease(c.file, c.size, c.digest), c.matches) << c.what;
    // The installer's own values fit it, so its refusal in the table was due to the foreign
    // digest.
    EXPECT_TRUE(PackageSignature::MatchesRelease(setup, attribute("QuavixSetup.run", "Size"),
                                                 attribute("QuavixSetup.run", "SHA256")));
}
