#include "ProgramFolder.h"

#include "Common_Config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace quavix::test {

namespace {

bool writeAll(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

} // namespace

QString BuiltProgramFolder()
{
    return QStringLiteral(QUAVIX_PROGRAM_DIR "/");
}

QString BuiltLibrary(const QString &name)
{
    return BuiltProgramFolder() + QStringLiteral("lib/") + name;
}

bool LayOutProgramFolder(const QString &given, const ProgramFolderOptions &options, QString *error)
{
    const QString folder = given.endsWith(QLatin1Char('/')) ? given : given + QLatin1Char('/');
    QString problem;
    if (!QDir().mkpath(folder + QStringLiteral("Data")))
        problem = QStringLiteral("cannot make ") + folder + QStringLiteral("Data");
    if (options.skinPictures) {
        QDir().mkpath(folder + QStringLiteral("images"));
        const QDir images(BuiltProgramFolder() + QStringLiteral("images"));
        const QStringList files = images.entryList(QDir::Files);
        if (files.isEmpty())
            problem = QStringLiteral("the build drew no skin pictures in ") + images.path();
        for (const QString &f : files)
            if (!QFile::copy(images.filePath(f), folder + QStringLiteral("images/") + f))
                problem = QStringLiteral("cannot copy the skin picture ") + f;
    }
    if (!options.libraries.isEmpty()) {
        QDir().mkpath(folder + QStringLiteral("lib"));
        for (const QString &name : options.libraries)
            if (!QFile::copy(BuiltLibrary(name), folder + QStringLiteral("lib/") + name))
                problem = QStringLiteral("cannot copy the built library ") + name;
    }
    if (!options.installIni.isEmpty() &&
        !writeAll(folder + QStringLiteral("Install.ini"), options.installIni))
        problem = QStringLiteral("cannot write Install.ini");
    if (!options.configIni.isEmpty() &&
        !writeAll(folder + QStringLiteral("Data/Config.ini"), options.configIni))
        problem = QStringLiteral("cannot write Data/Config.ini");
    if (options.current) {
        SetAppFolder(folder);
        ResetClientConfig();
        if (options.loadConfig)
            LoadConfig();
    }
    if (error)
        *error = problem;
    return problem.isEmpty();
}

ProgramFolder::ProgramFolder(const ProgramFolderOptions &options) : m_whenEnded(options.whenEnded)
{
    // The home first: loading the configuration may already look at the user's folders.
    if (options.privateHome)
        m_home = std::make_unique<ScopedXdgHome>();
    if (!m_dir.isValid())
        m_error = QStringLiteral("no temporary folder");
    else
        LayOutProgramFolder(path(), options, &m_error);
    if (options.whenMade)
        options.whenMade(*this);
}

ProgramFolder::~ProgramFolder()
{
    if (m_whenEnded)
        m_whenEnded();
}

bool ProgramFolder::writeFile(const QString &relative, const QByteArray &content) const
{
    return writeAll(file(relative), content);
}

QByteArray ProgramFolder::readFile(const QString &relative) const
{
    QFile f(file(relative));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace quavix::test
