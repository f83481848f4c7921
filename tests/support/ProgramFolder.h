#pragma once
// A program folder of its own for a test or a tool: a temporary folder laid out as the
// build's program folder is, with what the test asks for, and a private home so nothing
// reaches the real user's files.
//
//   quavix::test::ProgramFolder folder(quavix::test::ProgramFolderOptions().withSkinPictures());
//   ASSERT_TRUE(folder.isValid()) << folder.errorText().toStdString();
#include "tests/support/TestEnv.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <QList>
#include <QPair>

#include <functional>
#include <memory>

namespace quavix::test {

// A file a test puts into the program folder, relative to it.
struct ProgramFile {
    QString path;
    QByteArray content;
    bool executable = false;
};

class ProgramFolder;

struct ProgramFolderOptions {
    bool privateHome = true;   // XDG folders and the runtime folder inside a temporary home
    bool skinPictures = false; // images/ copied from the built program folder
    QStringList libraries;     // built libraries copied into lib/ (the transfer libraries)
    QByteArray installIni;     // the text of Install.ini; none when empty
    QByteArray configIni;      // the text of Data/Config.ini; none when empty
    bool wholeBuild = false;   // everything of the build's program folder copied first
    QStringList programs;      // built programs copied from the build's program folder
    // lib/<second> as a copy of the built library lib/<first>
    QList<QPair<QString, QString>> libraryCopies;
    QList<ProgramFile> files; // written last, over whatever is there
    // Made the client's program folder: the configuration reset, and loaded from it.
    bool current = true;
    bool loadConfig = true;
    // For what a module's tests need besides, on a ProgramFolder only: called once the folder
    // is laid out (to point a library loader at lib/, to check the folder is whole), and as
    // the fixture ends.
    std::function<void(const ProgramFolder &)> whenMade;
    std::function<void()> whenEnded;

    // For one-line set-ups: ProgramFolderOptions().withSkinPictures()
    ProgramFolderOptions withSkinPictures() const { return with(&ProgramFolderOptions::skinPictures, true); }
    ProgramFolderOptions withoutHome() const { return with(&ProgramFolderOptions::privateHome, false); }
    ProgramFolderOptions withLibraries(const QStringList &names) const
    {
        return with(&ProgramFolderOptions::libraries, names);
    }
    ProgramFolderOptions withInstallIni(const QByteArray &text) const
    {
        return with(&ProgramFolderOptions::installIni, text);
    }
    ProgramFolderOptions withConfigIni(const QByteArray &text) const
    {
        return with(&ProgramFolderOptions::configIni, text);
    }
    ProgramFolderOptions withWholeBuild() const { return with(&ProgramFolderOptions::wholeBuild, true); }
    ProgramFolderOptions withPrograms(const QStringList &names) const
    {
        return with(&ProgramFolderOptions::programs, names);
    }
    ProgramFolderOptions withLibraryCopy(const QString &library, const QString &copy) const
    {
        ProgramFolderOptions o = *this;
        o.libraryCopies.append({library, copy});
        return o;
    }
    ProgramFolderOptions withFiles(const QList<ProgramFile> &more) const
    {
        ProgramFolderOptions o = *this;
        o.files += more;
        return o;
    }
    // Laid out only, the process's program folder and configuration left as they are.
    ProgramFolderOptions notCurrent() const { return with(&ProgramFolderOptions::current, false); }

private:
    template <class T> ProgramFolderOptions with(T ProgramFolderOptions::*member, const T &value) const
    {
        ProgramFolderOptions o = *this;
        o.*member = value;
        return o;
    }
};

// Lays `folder` out (Data/ and what the options ask for) and, with `current`, makes it the
// client's program folder. False with the reason in `error` when something could not be done.
bool LayOutProgramFolder(const QString &folder, const ProgramFolderOptions &options,
                         QString *error = nullptr);

// The build's program folder, with a trailing "/".
QString BuiltProgramFolder();
// A library of the build's program folder (lib/name).
QString BuiltLibrary(const QString &name);

class ProgramFolder {
public:
    explicit ProgramFolder(const ProgramFolderOptions &options = {});
    ~ProgramFolder();
    ProgramFolder(const ProgramFolder &) = delete;
    ProgramFolder &operator=(const ProgramFolder &) = delete;

    bool isValid() const { return m_error.isEmpty(); }
    QString errorText() const { return m_error; }
    // With a trailing "/".
    QString path() const { return m_dir.path() + QLatin1Char('/'); }
    QString file(const QString &relative) const { return path() + relative; }
    QString lib() const { return path() + QStringLiteral("lib/"); }
    // The private home; null without one.
    const ScopedXdgHome *home() const { return m_home.get(); }

    bool writeFile(const QString &relative, const QByteArray &content) const;
    QByteArray readFile(const QString &relative) const;

private:
    std::unique_ptr<ScopedXdgHome> m_home;
    QTemporaryDir m_dir;
    QString m_error;
    std::function<void()> m_whenEnded;
};

} // namespace quavix::test
