# What `cpack -G DEB` (scripts/package.sh) puts into the Debian package, and
# its control fields; on Windows, what the installer and the zip hold. The
# files come from the install rules: the programs (src/), the desktop entry,
# its icon, the manual pages, the README and the copyright (below).

if(WIN32)
  install(FILES README.md DESTINATION .)
  # The licence of the tool, and those of what bin\ holds besides it
  # (cmake/WindowsDeploy.cmake puts their texts into licenses\).
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
  install(FILES packaging/windows/THIRD-PARTY.txt DESTINATION .)
else()
  install(FILES packaging/qzupdate.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES packaging/qzupdate.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/qzupdate)
endif()

# Who answers for the package: its Maintainer field and the copyright's
# contact, "Name <address>".
set(QZ_PACKAGE_MAINTAINER "The qzupdate authors <qzupdate-authors@qz-system.org>"
    CACHE STRING "The package's maintainer, as \"Name <address>\"")
if(NOT QZ_PACKAGE_MAINTAINER MATCHES "^[^<>@]*[^<>@ ] <[^<>@ ]+@[^<>@ ]+\\.[^<>@ .]+>$")
  message(FATAL_ERROR "QZ_PACKAGE_MAINTAINER is \"${QZ_PACKAGE_MAINTAINER}\", not \"Name <address>\"")
endif()

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # The manual pages, compressed as Debian's policy asks (gzip -9n: the same
  # bytes at every build). Made when the build is configured; a change to a
  # page configures again.
  find_program(QZ_GZIP gzip REQUIRED)
  foreach(page qzupdate.1 qz-sim.1)
    set(source ${CMAKE_CURRENT_SOURCE_DIR}/packaging/man/${page})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/man)
    execute_process(COMMAND ${QZ_GZIP} -9nc INPUT_FILE ${source}
                    OUTPUT_FILE ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.gz RESULT_VARIABLE qz_gzip_rc)
    if(NOT qz_gzip_rc EQUAL 0)
      message(FATAL_ERROR "gzip ${page}: ${qz_gzip_rc}")
    endif()
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()

  # The changelog Debian asks of every package (a native one: changelog.gz),
  # its first entry of this version.
  set(qz_changelog ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${qz_changelog})
  file(STRINGS ${qz_changelog} qz_changelog_head LIMIT_COUNT 1)
  if(NOT qz_changelog_head MATCHES "^qzupdate \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/changelog begins with \"${qz_changelog_head}\", not version ${PROJECT_VERSION}")
  endif()
  execute_process(COMMAND ${QZ_GZIP} -9nc INPUT_FILE ${qz_changelog}
                  OUTPUT_FILE ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz RESULT_VARIABLE qz_gzip_rc)
  if(NOT qz_gzip_rc EQUAL 0)
    message(FATAL_ERROR "gzip changelog: ${qz_gzip_rc}")
  endif()
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/qzupdate)

  # The copyright in Debian's machine-readable form, its licence text taken
  # from LICENSE (from the permission notice on; blank lines as " .").
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/packaging/copyright.in)
  file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE qz_license_lines)
  set(QZ_LICENSE_PARAGRAPH "")
  set(qz_in_notice OFF)
  foreach(line IN LISTS qz_license_lines)
    if(line MATCHES "^Permission is hereby granted")
      set(qz_in_notice ON)
    endif()
    if(NOT qz_in_notice)
      continue()
    endif()
    if(line STREQUAL "")
      set(line ".")
    endif()
    string(APPEND QZ_LICENSE_PARAGRAPH " ${line}\n")
  endforeach()
  string(REGEX REPLACE "\n$" "" QZ_LICENSE_PARAGRAPH "${QZ_LICENSE_PARAGRAPH}")
  configure_file(packaging/copyright.in ${CMAKE_CURRENT_BINARY_DIR}/copyright @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/qzupdate)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qzupdate)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "QZ system tools")
set(CPACK_PACKAGE_CONTACT "${QZ_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QZ_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware update tool for QZ system instrument controllers")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "A wizard (and a command-line mode) that replaces the firmware of a QZ system\n"
  "instrument controller connected over a serial cable, keeping the values that\n"
  "identify and configure it. Includes qz-sim, a virtual controller on a\n"
  "pseudo-terminal for trying the tool without hardware.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

# The Qt 6 libraries the programs link come from dpkg-shlibdeps (dpkg-dev)
# with their versions; without it, from this list. The window also needs a
# platform plugin, which no program links: qt6-qpa-plugins.
find_program(QZ_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(QZ_FILE_PROGRAM file)
if(QZ_DPKG_SHLIBDEPS AND QZ_FILE_PROGRAM)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libqt6core6, libqt6gui6, libqt6widgets6, libqt6serialport6, qt6-qpa-plugins")
endif()
# Japanese texts need a Japanese font, and Qt's own dialogs (the file
# dialog) Qt's Japanese translation.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-ipafont-gothic")
string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", qt6-translations-l10n")

# Windows (scripts/windows/build.sh): an installer (NSIS) and a zip of the
# same files: bin\ holds both programs, Qt and its plugins, and the MinGW
# runtime; the installer makes a Start-menu entry for the window and an
# uninstaller, and puts bin\ on the PATH (qzupdate at a command prompt is
# the console program, qzupdate.com).
if(WIN32)
  set(CPACK_GENERATOR NSIS ZIP)
  # The folder chosen at install time (the zip: its top folder) holds
  # bin\ and the README; no /usr on Windows.
  unset(CPACK_PACKAGING_INSTALL_PREFIX)
  set(CPACK_PACKAGE_INSTALL_DIRECTORY qzupdate)
  set(CPACK_PACKAGE_FILE_NAME qzupdate-${PROJECT_VERSION}-windows-x86_64)
  set(CPACK_NSIS_PACKAGE_NAME "qzupdate ${PROJECT_VERSION}")
  set(CPACK_NSIS_DISPLAY_NAME "qzupdate ${PROJECT_VERSION}")
  set(CPACK_NSIS_EXECUTABLES_DIRECTORY bin)
  set(CPACK_PACKAGE_EXECUTABLES qzupdate "QZ system firmware update")
  set(CPACK_NSIS_INSTALLED_ICON_NAME bin\\qzupdate.exe)
  # The page that offers to put bin\ on the PATH: for all users by
  # default (the installer installs for all users), and so does a silent
  # install (/S), which takes the page's defaults. Our copy of CPack's page
  # differs only in that default and its first line.
  set(CPACK_NSIS_MODIFY_PATH ON)
  list(PREPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_SOURCE_DIR}/packaging/windows)
  # /NOPATH on the installer's command line leaves the PATH alone, for a
  # silent install (/S /NOPATH) as for one with its pages (where it
  # overrides the page's choice); the uninstaller then leaves it alone too.
  # Run before the page's choice is read and recorded. Three backslashes
  # before a NSIS ${...}: CPack reads the value back as CMake code; strings
  # in single quotes, which CPack's copy keeps as they are.
  string(CONCAT CPACK_NSIS_EXTRA_PREINSTALL_COMMANDS
    "\\\${GetParameters} $R0\n"
    "  ClearErrors\n"
    "  \\\${GetOptions} $R0 '/NOPATH' $R1\n"
    "  IfErrors qzPathChoiceKept 0\n"
    "    !insertmacro MUI_INSTALLOPTIONS_WRITE 'NSIS.InstallOptions.ini' 'Field 2' 'State' '1'\n"
    "    !insertmacro MUI_INSTALLOPTIONS_WRITE 'NSIS.InstallOptions.ini' 'Field 3' 'State' '0'\n"
    "    !insertmacro MUI_INSTALLOPTIONS_WRITE 'NSIS.InstallOptions.ini' 'Field 4' 'State' '0'\n"
    "  qzPathChoiceKept:")
  set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
  set(CPACK_NSIS_MUI_FINISHPAGE_RUN qzupdate.exe)
  # A 64-bit installer for the 64-bit programs: it installs into the
  # 64-bit Program Files and runs where 32-bit programs cannot.
  # The uninstaller removes the vendor's key too once it is empty (CPack's
  # removes only the product's key below it).
  string(CONCAT CPACK_NSIS_DEFINES
    "Target amd64-unicode\n"
    # GetParameters and GetOptions, for /NOPATH.
    "!include 'FileFunc.nsh'\n"
    "Function un.onUninstSuccess\n"
    # Four backslashes: CPack reads the value back as CMake code. Single
    # quotes: a double quote would end the value there.
    "  DeleteRegKey /ifempty SHCTX 'Software\\\\${CPACK_PACKAGE_VENDOR}'\n"
    "FunctionEnd")
  set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
endif()

include(CPack)
