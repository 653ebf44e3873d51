# CMake toolchain file: cross build for 64-bit Windows (x86_64-w64-mingw32)
# with Debian's MinGW-w64 compilers, tests run under Wine.
#
# Usage:
#   cmake -S . -B build-win \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# Packages (Debian 12): g++-mingw-w64-x86-64 (brings the -posix and -win32
# compilers), and for running tests wine64 (a 64-bit Wine prefix runs 32-bit programs too).

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(MINGW_TRIPLET x86_64-w64-mingw32)

include("${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake")
