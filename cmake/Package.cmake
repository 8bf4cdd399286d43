# The Debian package of the client (cpack -G DEB in the build directory, or
# `cpack --preset package`). It installs under CMAKE_INSTALL_PREFIX, the
# prefix the client was built for: the client loads its web process module
# from the library directory fixed at build time and from nowhere else, so a
# package installed under another prefix would not start.
if(NOT TARGET korvel-desktop)
  return()
endif()
include(GNUInstallDirs)

set(KORVEL_PACKAGE_RELEASE 1)
set(KORVEL_PACKAGE_VERSION "${PROJECT_VERSION}-${KORVEL_PACKAGE_RELEASE}")
set(_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/korvel-desktop)
set(_doc_build ${PROJECT_BINARY_DIR}/package-doc)

# The copyright file, the compressed changelog and the manual page every
# Debian package has.
# The changelog date is the release's, so the package comes out the same on
# every build.
execute_process(COMMAND date -u -R -d "${KORVEL_RELEASE_DATE} 00:00:00" OUTPUT_VARIABLE KORVEL_CHANGELOG_DATE
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
string(SUBSTRING "${KORVEL_RELEASE_DATE}" 0 4 KORVEL_COPYRIGHT_YEAR)
configure_file(${PROJECT_SOURCE_DIR}/config/debian/copyright.in ${_doc_build}/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/config/debian/changelog.in ${_doc_build}/changelog.Debian @ONLY)
find_program(KORVEL_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${_doc_build}/changelog.Debian.gz
                   COMMAND ${KORVEL_GZIP} -9 -n -c ${_doc_build}/changelog.Debian > ${_doc_build}/changelog.Debian.gz
                   DEPENDS ${_doc_build}/changelog.Debian
                   COMMENT "Compressing the package changelog")
configure_file(${PROJECT_SOURCE_DIR}/config/korvel-desktop.1.in ${_doc_build}/korvel-desktop.1 @ONLY)
add_custom_command(OUTPUT ${_doc_build}/korvel-desktop.1.gz
                   COMMAND ${KORVEL_GZIP} -9 -n -c ${_doc_build}/korvel-desktop.1 > ${_doc_build}/korvel-desktop.1.gz
                   DEPENDS ${_doc_build}/korvel-desktop.1
                   COMMENT "Compressing the manual page")
add_custom_target(korvel_package_doc ALL DEPENDS ${_doc_build}/changelog.Debian.gz ${_doc_build}/korvel-desktop.1.gz)
install(FILES ${_doc_build}/copyright ${_doc_build}/changelog.Debian.gz DESTINATION ${_doc_dir})
install(FILES ${_doc_build}/korvel-desktop.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvel-desktop)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${KORVEL_DEVELOPER_NAME}")
set(CPACK_PACKAGE_CONTACT "${KORVEL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop client of the Korvel ERP for foreign-trade sales")
# One paragraph, in lines short enough for package tools to show unwrapped.
set(CPACK_PACKAGE_DESCRIPTION "${KORVEL_DESCRIPTION}.\n\
The company's ERP web application in a native window, ERP logins kept in\n\
the desktop's secret store, and WhatsApp Web inside the ERP's WhatsApp\n\
workspace.")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KORVEL_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KORVEL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${KORVEL_HOMEPAGE}")
# The shared libraries the client and its module link, as dpkg-shlibdeps
# finds them, plus what they need at run time and do not link: the CA
# certificates the ticket exchange verifies against.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates")
# Saved logins need a Secret Service on the session bus, and the single
# instance a session bus. Spell checking needs a dictionary for each language
# people write in: English always (there is no hunspell dictionary of
# Chinese), any other through the hunspell-dictionary virtual package.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "gnome-keyring, default-dbus-session-bus | dbus-session-bus, hunspell-en-us | hunspell-dictionary")
include(CPack)
