# Installation and the Debian package.
#
# `cmake --install build --prefix P` puts the program folder under P/lib/quavix/ (both
# programs, the updater's libraries, the skin pictures and Install.ini), the launcher
# P/bin/quavix, the desktop entry, the icons of the hicolor theme and the AppStream
# metadata. The installed Install.ini says [folders] PerUser=1: settings, lists and
# downloads go to each user's XDG folders, and the system's package manager updates the
# program. `cpack` (from the build folder) builds the Debian package.
set(QUAVIX_APP_ID cn.lyrano.Quavix)
set(QUAVIX_INSTALL_DIR lib/quavix)

install(TARGETS Quavix Update RUNTIME DESTINATION ${QUAVIX_INSTALL_DIR})
# The sharing companion the client starts beside itself.
if(TARGET quavix-peer)
  install(TARGETS quavix-peer RUNTIME DESTINATION ${QUAVIX_INSTALL_DIR})
endif()
install(TARGETS Download Upload wsurl GetSysInfo LIBRARY DESTINATION ${QUAVIX_INSTALL_DIR}/lib)
install(DIRECTORY ${QUAVIX_PROGRAM_DIR}/images/ DESTINATION ${QUAVIX_INSTALL_DIR}/images)

# The build folder's Install.ini with the per-user section added.
file(READ ${QUAVIX_PROGRAM_DIR}/Install.ini _install_ini)
file(WRITE ${CMAKE_BINARY_DIR}/packaging/Install.ini "${_install_ini}
; Installed for every user of the machine: each user's settings, lists and downloads go to
; their XDG folders, and the system's package manager updates the program.
[folders]
PerUser=1
")
install(FILES ${CMAKE_BINARY_DIR}/packaging/Install.ini DESTINATION ${QUAVIX_INSTALL_DIR})

# The launcher: a relative link, so the installed tree can move as a whole.
install(CODE "
  set(_bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
  file(MAKE_DIRECTORY \"\${_bin}\")
  file(CREATE_LINK ../${QUAVIX_INSTALL_DIR}/Quavix \"\${_bin}/quavix\" SYMBOLIC)
  message(STATUS \"Installing: \${_bin}/quavix\")
")

install(FILES ${PROJECT_SOURCE_DIR}/packaging/${QUAVIX_APP_ID}.desktop DESTINATION share/applications)
configure_file(${PROJECT_SOURCE_DIR}/packaging/${QUAVIX_APP_ID}.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/packaging/${QUAVIX_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/${QUAVIX_APP_ID}.metainfo.xml DESTINATION share/metainfo)
install(DIRECTORY ${QUAVIX_ICON_THEME_DIR} DESTINATION share/icons)

# Debian's documentation files: the copyright, a compressed change log (a native package's name) and the manual page.
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/packaging/changelog > ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog
  VERBATIM)
configure_file(${PROJECT_SOURCE_DIR}/packaging/quavix.1 ${CMAKE_BINARY_DIR}/packaging/quavix.1 @ONLY)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/packaging/quavix.1.gz
  COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/packaging/quavix.1 > ${CMAKE_BINARY_DIR}/packaging/quavix.1.gz
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/quavix.1
  VERBATIM)
add_custom_target(quavix_package_docs ALL
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz ${CMAKE_BINARY_DIR}/packaging/quavix.1.gz)
install(FILES ${CMAKE_BINARY_DIR}/packaging/quavix.1.gz DESTINATION share/man/man1)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        DESTINATION share/doc/quavix)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quavix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quavix developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "music box for an online music catalogue")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quavix developers <dev@quavix.example.org>")
set(CPACK_PACKAGE_DESCRIPTION "Quavix browses, searches and plays the tracks of a Chinese-language\n\
online music catalogue with their lyrics and covers, keeps play lists and\n\
collected albums on the server, and downloads tracks over HTTP or from other\n\
listeners.")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://music.lyrano.cn/")
# The libraries the programs link come from dpkg-shlibdeps; what Qt and libmpv load at run
# time (the display plugins, the image formats) is named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6svg6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei, dbus-user-session")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# Everything the installation takes, to build before cpack without the tests and services.
add_custom_target(quavix_install_contents
  DEPENDS Quavix Update Download Upload wsurl GetSysInfo quavix_skin_images quavix_program_icons
          quavix_package_docs)
if(TARGET quavix-peer)
  add_dependencies(quavix_install_contents quavix-peer)
endif()
