#pragma once
// A test suite against the reference catalogue service: one server for the whole suite,
// reset before every test, and the client pointed at it.
#include "tests/support/CatalogueServer.h"
#include "tests/webapi/WebApiFixture.h"

class ServiceFixture : public WebApiFixture {
protected:
    static void SetUpTestSuite() { s_server = new quavix::test::CatalogueServer; }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override
    {
        WebApiFixture::SetUp();
        ASSERT_TRUE(s_server->isRunning()) << qPrintable(s_server->errorText());
        ASSERT_TRUE(s_server->reset());
        pointAt(QString::fromStdString(s_server->baseUrl()));
    }
    quavix::test::CatalogueServer &server() { return *s_server; }
    // Suites run one after another, so they can share the slot.
    static inline quavix::test::CatalogueServer *s_server = nullptr;
};
