# CMake toolchain file: cross build for 32-bit Windows (i686-w64-mingw32)
# with Debian's MinGW-w64 compilers, tests run under Wine.
#
# Usage:
#   cmake -S . -B build-win \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake
#
# Packages (Debian 12): g++-mingw-w64-i686 (brings the -posix and -win32
# compilers), and for running tests wine and wine32:i386.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(MINGW_TRIPLET i686-w64-mingw32)

include("${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake")
