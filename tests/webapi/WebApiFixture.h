#pragma once
// Shared set-up of the catalogue client tests: a private program folder and home, the
// configuration's method templates, and the base address pointed at a test server.
#include "Common_Config.h"
#include "Messages.h"
#include "TestEnv.h"
#include "uCommon.h"
#include "uMessages.h"
#include "uUserInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <mutex>

// Collects the numbered messages posted to it.
class MessageRecorder : public QObject, public MessageTarget {
public:
    struct Message {
        uint msg;
        QVariant wParam;
        QVariant lParam;
    };
    qintptr handleMessage(uint msg, const QVariant &wParam, const QVariant &lParam) override
    {
        messages.append({msg, wParam, lParam});
        return 0;
    }
    QList<Message> of(uint msg) const
    {
        QList<Message> out;
        for (const Message &m : messages)
            if (m.msg == msg)
                out.append(m);
        return out;
    }
    QList<Message> messages;
};

class WebApiFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_program.isValid());
        SetAppFolder(m_program.path() + QStringLiteral("/"));
        QDir(m_program.path()).mkpath(QStringLiteral("Data"));
        ResetClientConfig();
        SetAppFolder(m_program.path() + QStringLiteral("/"));
        LoadConfig();
        m_savedHttp = HttpDefaults();
        HttpDefaults().connectTimeoutSec = 5;
        HttpDefaults().stallTimeoutSec = 10;
        ResetUserInfo();
        MainWindowHandle = &mainWindow;
        MusicLibraryHandle = &musicLibrary;
    }
    void TearDown() override
    {
        MainWindowHandle = nullptr;
        MusicLibraryHandle = nullptr;
        HttpDefaults() = m_savedHttp;
    }
    void pointAt(const QString &base)
    {
        ClientConfig().System.url = base;
        ClientConfig().System.userUrl = base;
    }
    QString programFolder() const { return m_program.path() + QStringLiteral("/"); }
    // Delivers the messages posted so far.
    static void drainEvents() { QCoreApplication::processEvents(); }

    MessageRecorder mainWindow;
    MessageRecorder musicLibrary;

private:
    ScopedXdgHome m_home;
    QTemporaryDir m_program;
    HttpOptions m_savedHttp;
};
