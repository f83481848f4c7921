// Test entry for tests that need a Qt application object (event loops, sockets, widgets).
// QUAVIX_TEST_GUI selects QApplication, otherwise QCoreApplication.
#include <gtest/gtest.h>

#include <clocale>
#ifdef QUAVIX_TEST_GUI
#include <QApplication>
using App = QApplication;
#else
#include <QCoreApplication>
using App = QCoreApplication;
#endif

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    App app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    return RUN_ALL_TESTS();
}
