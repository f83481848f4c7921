// quavix-package: the publisher's tool that makes the key pair and signs a release folder.
#include "platform/XmlDoc.h"
#include "services/update/PackageSigning.h"

#include <QCoreApplication>
#include <QDateTime>
#include <iostream>

namespace {

const char *const kUsage = R"(usage: quavix-package keygen SECRET-KEY-FILE
         writes a new secret key (owner-only) and prints the public key, the value of the
         installation setting [update] PublicKey (CMake: -DQUAVIX_UPDATE_PUBLIC_KEY=...)
       quavix-package sign --key SECRET-KEY-FILE [--serial N --valid-days D] RELEASE-FOLDER
         writes FILE.sig beside every file of the release folder; with --serial, release.xml
         first gets that serial number and an expiry time D days from now (the updater refuses
         a manifest below the last serial it accepted, and an expired one)
)";

// Gives main its exit status along with the message; 2 is shared with the usage error at the end.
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
    // Options are recognised by position: program, sign, --key, file, --serial, N, --valid-days, D
    // and folder make nine arguments. Another order, or one of the pair alone, falls through to
    // the usage text.
    const bool stamped =
        args.size() == 9 && args[4] == QLatin1String("--serial") && args[6] == QLatin1String("--valid-days");
    if ((args.size() == 5 || stamped) && args[1] == QLatin1String("sign") &&
        args[2] == QLatin1String("--key")) {
        // The key is read before release.xml is touched, so a bad key file leaves the manifest as
        // it was.
        const QByteArray secretKey = update::readSecretKey(args[3], error);
        if (secretKey.isEmpty())
            return fail(error);
        const QString folder = args.last();
        if (stamped) {
            bool serialOk = false, daysOk = false;
            const qint64 serial = args[5].toLongLong(&serialOk);
            const int days = args[7].toInt(&daysOk);
            // Serial 0 is accepted but 0 days is not. The ok flags catch text such as "12x", for
            // which the conversion returns 0.
            if (!serialOk || serial < 0 || !daysOk || days <= 0)
                return fail(
                    QStringLiteral("--serial needs a number, --valid-days a positive number of days"));
            Xml::initialise();
            const QString path = folder + QStringLiteral("/release.xml");
            Xml::Document release = Xml::Document::parseFile(path);
            if (release.isNull() || release.root().isNull())
                return fail(QStringLiteral("cannot read ") + path);
            Xml::Node root = release.root();
            // Stamping has to come before signRelease: a signature made earlier would belong to
            // the old bytes of release.xml.
            root.setAttribute("Serial", QString::number(serial));
            // The time is taken in UTC, so the ISO text carries a trailing Z and does not depend
            // on the publisher's time zone.
            root.setAttribute("Expires", QDateTime::currentDateTimeUtc().addDays(days).toString(Qt::ISODate));
            if (!release.save(path, "utf-8", true, &error))
                return fail(error);
        }
        QStringList signedFiles;
        // The names are printed after the whole run has succeeded; on failure the error appears
        // without a list.
        if (!update::signRelease(folder, secretKey, signedFiles, error))
            return fail(error);
        // as_const keeps the loop from detaching the implicitly shared Qt list.
        for (const QString &file : std::as_const(signedFiles))
            std::cout << "signed " << file.toStdString() << "\n";
        return 0;
    }
    // Reached when the arguments fit none of the accepted forms, a wrong count included.
    std::cerr << kUsage;
    return 2;
}
