# quavix_add_test(NAME name LABEL module SOURCES ... LIBS ... [QT_MAIN | GUI_MAIN] [TIMEOUT s]
#                 [RUN_WITH command ...])
# One GoogleTest executable registered with CTest, labelled by module. QT_MAIN runs the
# tests inside a QCoreApplication, GUI_MAIN inside a QApplication (offscreen platform).
# RUN_WITH puts a command in front (e.g. dbus-run-session -- for a private session bus).
function(quavix_add_test)
  cmake_parse_arguments(T "QT_MAIN;GUI_MAIN" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS;RUN_WITH" ${ARGN})
  if(T_QT_MAIN OR T_GUI_MAIN)
    add_executable(${T_NAME} ${T_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/QtTestMain.cpp)
    target_link_libraries(${T_NAME} PRIVATE GTest::gtest)
    if(T_GUI_MAIN)
      target_compile_definitions(${T_NAME} PRIVATE QUAVIX_TEST_GUI)
      target_link_libraries(${T_NAME} PRIVATE Qt6::Widgets)
    else()
      target_link_libraries(${T_NAME} PRIVATE Qt6::Core)
    endif()
  else()
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE GTest::gtest GTest::gtest_main)
  endif()
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} quavix_test_support quavix_options)
  # QtTest's checks pass silently in a gtest test: any use is a compile error.
  target_compile_options(${T_NAME} PRIVATE -include ${PROJECT_SOURCE_DIR}/tests/support/NoQtTestChecks.h)
  target_compile_definitions(${T_NAME} PRIVATE
    QUAVIX_PROGRAM_DIR="${QUAVIX_PROGRAM_DIR}"
    QUAVIX_BINARY_DIR="${CMAKE_BINARY_DIR}"
    QUAVIX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(T_RUN_WITH)
    add_test(NAME ${T_NAME} COMMAND ${T_RUN_WITH} $<TARGET_FILE:${T_NAME}>)
  else()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8")
endfunction()
