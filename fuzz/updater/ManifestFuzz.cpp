// The updater's readers of what the service hands it: the service manifest
// UpdateFile/Server.xml merged into the local one (a second part of the input, after
// "\n--local--\n", is the local manifest left by an earlier run), the decision drawn from
// it, the manifest's signature, and the publisher key of the installation settings.
#include "platform/AppFolder.h"
#include "updater/uEngineState.h"
#include "updater/uManifest.h"
#include "updater/uManifestSignature.h"
#include "updater/uPackageSignature.h"

#include "fuzz/support/FuzzSupport.h"

#include <QDateTime>
#include <sodium.h>

namespace {

QString folder()
{
    return Fuzz::scratch() + QStringLiteral("/prog/");
}

const QByteArray kLibVer = "[Product]\r\nProductName=Quavix\r\nApplication=Quavix\r\nProductVer=1.0\r\n"
                           "UpdateVer=1.0\r\nUpdateMSI=UpdateFile/old.run\r\n[Skin]\r\nVer=1.0\r\n";

// Everything but the service manifest itself.
QMap<QString, QByteArray> state()
{
    QMap<QString, QByteArray> l = Fuzz::listing(folder());
    l.remove(QStringLiteral("UpdateFile/Server.xml"));
    return l;
}

const QByteArray &publicKey()
{
    static const QByteArray key = [] {
        FUZZ_CHECK(sodium_init() >= 0);
        unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
        crypto_sign_keypair(pk, sk);
        return QByteArray(reinterpret_cast<const char *>(pk), sizeof pk);
    }();
    return key;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::Input in(data, size);
    const uint8_t mode = in.byte();
    const QByteArray service = in.part("\n--local--\n");
    const QByteArray local = in.rest();
    const QString prog = folder();
    Fuzz::resetFolder(prog);
    Fuzz::writeFile(prog + QStringLiteral("lib/libver.ini"), kLibVer);
    Fuzz::writeFile(prog + QStringLiteral("UpdateFile/Server.xml"), service);
    if (!local.isEmpty())
        Fuzz::writeFile(prog + QStringLiteral("UpdateFile/ProductVer.xml"), local);

    if (mode & 1) {
        // With a publisher key nothing the fuzzer makes up can pass: it cannot sign.
        Fuzz::writeFile(prog + QStringLiteral("Install.ini"),
                        "[update]\r\nPublicKey=" + publicKey().toHex() + "\r\n");
        FUZZ_CHECK(PackageSignature::PublicKey(prog) == publicKey());
        QString why;
        qint64 serial = -1;
        const auto before = state();
        FUZZ_CHECK(!ManifestSignature::Accept(prog, QDateTime::currentDateTimeUtc(), &serial, &why));
        FUZZ_CHECK(state() == before);
        FUZZ_CHECK(!PackageSignature::VerifyData(service, local.left(64), publicKey()));
        return 0;
    }
    if (mode & 2) {
        // The installation settings are outside input too: a key is 32 bytes or none.
        Fuzz::writeFile(prog + QStringLiteral("Install.ini"), service);
        const QByteArray key = PackageSignature::PublicKey(prog);
        FUZZ_CHECK(key.isEmpty() || key.size() == 32);
        return 0;
    }

    TUpdateEngineState st;
    if (!ReadProductIdentity(prog, st)) {
        // Only a local manifest that cannot be read stops the check here; no decision is
        // drawn from it either.
        FUZZ_CHECK(!local.isEmpty());
        TUpdateEngineState decided;
        FUZZ_CHECK(!Decide(prog, decided));
        return 0;
    }
    const bool acceptable = Manifest::Acceptable(Manifest::ServicePath(prog));
    const auto before = state();
    int asked = 0;
    QString why;
    const bool merged = MergeManifest(
        prog, st, mode & 4 ? 1 : 0, [&] { return ++asked % 2 == 0; }, &why);
    if (!acceptable) {
        // A manifest that cannot be trusted changes nothing and asks nothing.
        FUZZ_CHECK(!merged);
        FUZZ_CHECK(asked == 0);
        FUZZ_CHECK(state() == before);
    }
    if (merged) {
        TUpdateEngineState decided;
        FUZZ_CHECK(ReadProductIdentity(prog, decided));
        FUZZ_CHECK(Decide(prog, decided));
    }
    return 0;
}
