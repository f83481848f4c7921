#pragma once
// Shared set-up of the catalogue client tests: a private program folder and home, the
// configuration's method templates, and the base address pointed at a test server.
#include "client/app/Common_Config.h"
#include "client/app/uCommon.h"
#include "client/app/uMessages.h"
#include "client/webapi/uSearchMusic.h"
#include "client/webapi/uUserInfo.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/ProgramFolder.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using quavix::test::MessageRecorder;

class WebApiFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_program.isValid()) << m_program.errorText().toStdString();
        m_savedHttp = HttpDefaults();
        HttpDefaults().connectTimeoutSec = 5;
        HttpDefaults().stallTimeoutSec = 10;
        ResetUserInfo();
        bindSearchEvents();
    }
    void TearDown() override { HttpDefaults() = m_savedHttp; }
    void pointAt(const QString &base)
    {
        ClientConfig().System.url = base;
        ClientConfig().System.userUrl = base;
    }
    // The search reports as the windows hear of them: posted from the thread that searched.
    // Again after each ResetUserInfo(), which makes a new search list.
    void bindSearchEvents()
    {
        TSearchEvents *events = &UserInfo().SearchResults.Events;
        QObject::connect(
            events, &TSearchEvents::NoSearchData, &mainWindow,
            [this] { PostMessage(&mainWindow, UM_NOSEARCHDATA); }, Qt::DirectConnection);
        QObject::connect(
            events, &TSearchEvents::CountsRead, &musicLibrary,
            [this](int kind) { PostMessage(&musicLibrary, UM_SEARCHCOUNTS, 0, kind); }, Qt::DirectConnection);
    }
    QString programFolder() const { return m_program.path(); }
    // Delivers the messages posted so far.
    static void drainEvents() { QCoreApplication::processEvents(); }

    MessageRecorder mainWindow;
    MessageRecorder musicLibrary;

private:
    quavix::test::ProgramFolder m_program; // with a private home and the configuration loaded
    HttpOptions m_savedHttp;
};
