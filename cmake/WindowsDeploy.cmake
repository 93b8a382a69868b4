# What a Windows installation holds beside the two programs, for builds
# that have no windeployqt (a cross build on Linux): the Qt libraries the
# programs link, the platform plugins (windows for the screen, offscreen
# for runs without one), the style plugin, Qt's Japanese translation (for
# its own dialogs), the MinGW runtime, and the licence texts of all of
# these. Qt finds
# plugins in the folders beside the program (platforms/, styles/), as
# windeployqt lays them out.

foreach(qz_qt_lib IN ITEMS Qt6::Core Qt6::Gui Qt6::Widgets Qt6::SerialPort)
  install(FILES $<TARGET_FILE:${qz_qt_lib}> DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()
foreach(qz_plugin IN ITEMS Qt6::QWindowsIntegrationPlugin Qt6::QOffscreenIntegrationPlugin)
  if(NOT TARGET ${qz_plugin})
    message(FATAL_ERROR "The Qt for Windows at hand has no ${qz_plugin}")
  endif()
  install(FILES $<TARGET_FILE:${qz_plugin}> DESTINATION ${CMAKE_INSTALL_BINDIR}/platforms)
endforeach()
if(TARGET Qt6::QWindowsVistaStylePlugin)
  install(FILES $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> DESTINATION ${CMAKE_INSTALL_BINDIR}/styles)
endif()

# Qt's Japanese texts (the file dialog, its buttons), in translations\
# beside the programs, where the program looks first. A .qm file is the
# same on every system: the Qt for MinGW's own if it has one, else the
# build machine's Qt of the same version (Debian: qt6-translations-l10n).
find_file(QZ_QTBASE_JA qtbase_ja.qm
  PATHS "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_TRANSLATIONS}" "${QT_HOST_PATH}/share/qt6/translations"
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT QZ_QTBASE_JA)
  message(FATAL_ERROR "qtbase_ja.qm not found: scripts/setup.sh installs qt6-translations-l10n")
endif()
install(FILES ${QZ_QTBASE_JA} DESTINATION ${CMAKE_INSTALL_BINDIR}/translations)

# The licence texts of what is deployed (packaging/windows/THIRD-PARTY.txt
# names them), from the build machine: Debian's common licences and the
# copyright files of its MinGW-w64 packages.
foreach(qz_licence IN ITEMS
        "LGPL-3.txt|/usr/share/common-licenses/LGPL-3"
        "GPL-3.txt|/usr/share/common-licenses/GPL-3"
        "MinGW-GCC-runtime.txt|/usr/share/doc/gcc-mingw-w64-base/copyright"
        "MinGW-w64.txt|/usr/share/doc/mingw-w64-common/copyright")
  string(REPLACE "|" ";" qz_licence "${qz_licence}")
  list(GET qz_licence 0 qz_licence_name)
  list(GET qz_licence 1 qz_licence_source)
  if(NOT EXISTS "${qz_licence_source}")
    message(FATAL_ERROR "${qz_licence_source} not found: the licence text for licenses/${qz_licence_name}")
  endif()
  install(FILES "${qz_licence_source}" DESTINATION licenses RENAME "${qz_licence_name}")
endforeach()

# MinGW's C++ runtime is a set of DLLs of the compiler's own; the compiler
# says where they are.
if(MINGW)
  foreach(qz_dll IN ITEMS libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${qz_dll}
      OUTPUT_VARIABLE qz_dll_path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${qz_dll_path}" OR NOT EXISTS "${qz_dll_path}")
      message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where ${qz_dll} is")
    endif()
    get_filename_component(qz_dll_path "${qz_dll_path}" REALPATH)
    install(FILES ${qz_dll_path} DESTINATION ${CMAKE_INSTALL_BINDIR})
    # They come with their debugging symbols (libstdc++ is 23 MB with them,
    # 2 MB without); a stripping install (cmake --install --strip, cpack)
    # strips them as it strips the programs.
    if(CMAKE_STRIP)
      install(CODE "set(qz_strip \"${CMAKE_STRIP}\")
                    set(qz_runtime_dll \"${CMAKE_INSTALL_BINDIR}/${qz_dll}\")")
      install(CODE [[
        if(CMAKE_INSTALL_DO_STRIP)
          execute_process(COMMAND "${qz_strip}" --strip-unneeded
                                  "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${qz_runtime_dll}"
                          COMMAND_ERROR_IS_FATAL ANY)
        endif()]])
    endif()
  endforeach()
endif()
