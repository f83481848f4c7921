# quavix_add_test(NAME name LABEL module SOURCES ... LIBS ...)
# One GoogleTest executable registered with CTest, labelled by module.
function(quavix_add_test)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main quavix_options)
  target_compile_definitions(${T_NAME} PRIVATE
    QUAVIX_PROGRAM_DIR="${QUAVIX_PROGRAM_DIR}"
    QUAVIX_BINARY_DIR="${CMAKE_BINARY_DIR}"
    QUAVIX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8")
endfunction()
