// quavix-package: the publisher's tool that makes the key pair and signs a release folder.
#include "PackageSigning.h"

#include <QCoreApplication>
#include <iostream>

namespace {

const char *const kUsage = R"(usage: quavix-package keygen SECRET-KEY-FILE
         writes a new secret key (owner-only) and prints the public key, the value of the
         installation setting [update] PublicKey (CMake: -DQUAVIX_UPDATE_PUBLIC_KEY=...)
       quavix-package sign --key SECRET-KEY-FILE RELEASE-FOLDER
         writes FILE.sig beside every file of the release folder
)";

int fail(const QString &message)
{
    std::cerr << "quavix-package: " << message.toStdString() << "\n";
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    QString error;
    if (args.size() == 3 && args[1] == QLatin1String("keygen")) {
        const QByteArray publicKey = update::generateKeys(args[2], error);
        if (publicKey.isEmpty())
            return fail(error);
        std::cout << publicKey.constData() << "\n";
        return 0;
    }
    if (args.size() == 5 && args[1] == QLatin1String("sign") && args[2] == QLatin1String("--key")) {
        const QByteArray secretKey = update::readSecretKey(args[3], error);
        if (secretKey.isEmpty())
            return fail(error);
        QStringList signedFiles;
        if (!update::signRelease(args[4], secretKey, signedFiles, error))
            return fail(error);
        for (const QString &file : std::as_const(signedFiles))
            std::cout << "signed " << file.toStdString() << "\n";
        return 0;
    }
    std::cerr << kUsage;
    return 2;
}
