# Cross build for 64-bit Windows with Debian's MinGW-w64 compilers (the
# -posix flavour: std::thread and std::mutex need its threads).
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DCMAKE_PREFIX_PATH=<Qt for MinGW> -DQT_HOST_PATH=/usr ...
#
# QT_HOST_PATH names the host's Qt of the same version: moc, rcc and uic
# run on this machine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QZ_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QZ_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QZ_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QZ_MINGW_TRIPLET}-windres)

# Headers and libraries of the target come from MinGW's sysroot and the
# Qt for MinGW (CMAKE_PREFIX_PATH); programs from this machine.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${QZ_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# Where the MinGW runtime DLLs are that a Windows program built here needs
# beside it (libstdc++, libgcc_s, winpthread).
set(QZ_MINGW_RUNTIME_DIRS
  /usr/lib/gcc/${QZ_MINGW_TRIPLET}/12-posix
  /usr/${QZ_MINGW_TRIPLET}/lib)
