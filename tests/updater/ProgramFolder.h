#pragma once
// A program folder of its own for a test: the built transfer libraries copied into lib/,
// an Install.ini, and the bindings pointed at it; the user's folders are private too.
#include "TestEnv.h"
#include "uDllCommon.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

class ProgramFolder {
public:
    explicit ProgramFolder(bool withLibraries = true)
    {
        QDir().mkpath(lib());
        if (withLibraries) {
            for (const QString &name : {Dll::Download, Dll::Upload, Dll::WsUrl, Dll::SysInfo})
                EXPECT_TRUE(QFile::copy(builtLibrary(name), lib() + name)) << name.toStdString();
        }
        Dll::SetLibraryFolder(lib());
    }
    ~ProgramFolder() { Dll::SetLibraryFolder(QString::fromUtf8(QUAVIX_PROGRAM_DIR) + QStringLiteral("/lib/")); }

    // With a trailing "/".
    QString path() const { return m_dir.path() + QLatin1Char('/'); }
    QString lib() const { return path() + QStringLiteral("lib/"); }
    QString file(const QString &relative) const { return path() + relative; }
    const ScopedXdgHome &home() const { return m_home; }

    static QString builtLibrary(const QString &name)
    {
        return QString::fromUtf8(QUAVIX_PROGRAM_DIR) + QStringLiteral("/lib/") + name;
    }

    void writeFile(const QString &relative, const QByteArray &content) const
    {
        QDir().mkpath(QFileInfo(file(relative)).absolutePath());
        QFile f(file(relative));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }

    QByteArray readFile(const QString &relative) const
    {
        QFile f(file(relative));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // The download library is called as its copy, as the updater's start makes it.
    void makeDownloadCopy() const { ASSERT_TRUE(QFile::copy(lib() + Dll::Download, lib() + Dll::Download2)); }

private:
    ScopedXdgHome m_home;
    QTemporaryDir m_dir;
};
