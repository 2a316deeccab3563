# Cross-builds the program for 64-bit Windows with Debian's MinGW-w64 (the
# POSIX-threads flavour, whose std::thread works). The C++ runtime (libstdc++,
# libgcc, winpthread) is linked into each .exe, so a program needs no DLL
# beside it. Tests run under Wine: CTest starts each .exe through it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Debian's wine64 package alone puts its loader in /usr/lib/wine; the wine
# package adds the wine64 command.
find_program(HISTORICO_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT HISTORICO_WINE)
  find_program(HISTORICO_WINE NAMES wine64 wine)
endif()
if(HISTORICO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=-all ${HISTORICO_WINE})
endif()

# Static libraries only (zlib's libz.a, not its DLL's import library).
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(ZLIB_USE_STATIC_LIBS ON)
