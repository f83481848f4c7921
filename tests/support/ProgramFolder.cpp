/*
 * Builds a program folder for a test out of the built program and the contents given in the
 * options. LayOutProgramFolder works in a fixed order, from the whole build through single
 * pictures, libraries and programs to the test's own files, so later steps can replace what
 * earlier ones copied. A failed step does not stop the others. ProgramFolder does the same in a
 * temporary folder, keeps the error text, and adds an optional private home and callbacks for the
 * start and the end.
 */
#include "tests/support/ProgramFolder.h"

#include "client/app/Common_Config.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace quavix::test {

namespace {

// Creates missing parent folders. An existing file is emptied first but keeps its permissions.
bool writeAll(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

// A copy that replaces what is there, with the source's permissions.
bool copyOver(const QString &source, const QString &target)
{
    QDir().mkpath(QFileInfo(target).absolutePath());
    // QFile::copy refuses to overwrite, so the old file has to go first.
    QFile::remove(target);
    return QFile::copy(source, target);
}

} // namespace

QString BuiltProgramFolder()
{
    // The macro is a string literal from the build and joins with the "/" at compile time. Callers
    // append names directly, so the slash at the end must stay.
    return QStringLiteral(QUAVIX_PROGRAM_DIR "/");
}

QString BuiltLibrary(const QString &name)
{
    return BuiltProgramFolder() + QStringLiteral("lib/") + name;
}

// `problem` holds the last failure only, and an empty one means success. `error` may be null;
// otherwise it is always written, and becomes empty when all went well.
bool LayOutProgramFolder(const QString &given, const ProgramFolderOptions &options, QString *error)
{
    const QString folder = given.endsWith(QLatin1Char('/')) ? given : given + QLatin1Char('/');
    QString problem;
    if (options.wholeBuild) {
        const QDir built(BuiltProgramFolder());
        // Hidden files are included. Each path is kept relative to the build, so lib/x.so there
        // becomes lib/x.so under `folder`.
        QDirIterator it(built.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString source = it.next();
            if (!copyOver(source, folder + built.relativeFilePath(source)))
                problem = QStringLiteral("cannot copy ") + source;
        }
    }
    if (!QDir().mkpath(folder + QStringLiteral("Data")))
        problem = QStringLiteral("cannot make ") + folder + QStringLiteral("Data");
    if (options.skinPictures) {
        QDir().mkpath(folder + QStringLiteral("images"));
        const QDir images(BuiltProgramFolder() + QStringLiteral("images"));
        const QStringList files = images.entryList(QDir::Files);
        // An empty picture folder counts as a failure, so a test learns the cause instead of
        // running without pictures.
        if (files.isEmpty())
            problem = QStringLiteral("the build drew no skin pictures in ") + images.path();
        // Unlike copyOver, this copy does not replace: a picture already in the folder is reported
        // as a problem. The libraries below follow the same rule.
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
    for (const QString &name : options.programs)
        if (!copyOver(BuiltProgramFolder() + name, folder + name))
            problem = QStringLiteral("cannot copy the built program ") + name;
    // The first name is the built library, the second the name it gets under lib/. Being a
    // copyOver, it may replace a library put there by an earlier step.
    for (const auto &[library, copy] : options.libraryCopies)
        if (!copyOver(BuiltProgramFolder() + QStringLiteral("lib/") + library,
                      folder + QStringLiteral("lib/") + copy))
            problem =
                QStringLiteral("cannot copy the built library ") + library + QStringLiteral(" as ") + copy;
    // Empty content means "leave it alone", here and for Config.ini; a file copied from the build
    // then stays. An empty file can still be made through `files`.
    if (!options.installIni.isEmpty() &&
        !writeAll(folder + QStringLiteral("Install.ini"), options.installIni))
        problem = QStringLiteral("cannot write Install.ini");
    if (!options.configIni.isEmpty() &&
        !writeAll(folder + QStringLiteral("Data/Config.ini"), options.configIni))
        problem = QStringLiteral("cannot write Data/Config.ini");
    for (const ProgramFile &f : options.files) {
        const QString path = folder + f.path;
        // Removing the old file gives the new one fresh permissions; truncating it would keep, for
        // example, the execute permission of a copied program.
        QFile::remove(path);
        if (!writeAll(path, f.content) ||
            (f.executable &&
             !QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner | QFile::ExeUser |
                                              QFile::ExeGroup | QFile::ExeOther)))
            problem = QStringLiteral("cannot write ") + f.path;
    }
    // Comes after all writing, so LoadConfig() runs with the ini files in place, and after
    // SetAppFolder(), so the new folder is already set. It also runs when a step above failed.
    // loadConfig has no effect without `current`.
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
    // Called even when the layout failed, with m_error already set, so the callback can't assume a
    // complete folder.
    if (options.whenMade)
        options.whenMade(*this);
}

ProgramFolder::~ProgramFolder()
{
    // Members are destroyed after this body, so the temporary folder and the private home still
    // exist during the callback.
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
    // A missing file and an empty one give the same result.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace quavix::test
