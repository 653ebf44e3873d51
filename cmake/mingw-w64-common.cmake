# The part of the MinGW-w64 toolchain files that both widths share
# (mingw-w64-i686.cmake, mingw-w64-x86_64.cmake): each sets
# CMAKE_SYSTEM_NAME, CMAKE_SYSTEM_PROCESSOR and MINGW_TRIPLET, then includes
# this file.
#
# The posix thread model compilers are used: their libstdc++ has std::thread,
# std::mutex and friends on top of winpthread.  The C and C++ runtimes
# (libgcc, libstdc++, winpthread) are linked statically into every EXE and
# DLL, so the results import nothing but Windows' own DLLs (KERNEL32.dll,
# msvcrt.dll, ADVAPI32.dll) and can be copied anywhere and run alone.

# The unsuffixed <triplet>-g++ is an alternatives link that may point
# at either thread model, so name the posix compilers explicitly.
find_program(MINGW_CC NAMES ${MINGW_TRIPLET}-gcc-posix REQUIRED)
find_program(MINGW_CXX NAMES ${MINGW_TRIPLET}-g++-posix REQUIRED)
find_program(MINGW_RC NAMES ${MINGW_TRIPLET}-windres)
set(CMAKE_C_COMPILER ${MINGW_CC})
set(CMAKE_CXX_COMPILER ${MINGW_CXX})
if(MINGW_RC)
  set(CMAKE_RC_COMPILER ${MINGW_RC})
endif()

# Look for headers and libraries only in the MinGW sysroot, for programs
# only on the build host.
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static runtime.  -static-libgcc and -static-libstdc++ alone would still
# leave an import of libwinpthread-1.dll (libstdc++ of the posix model needs
# it); -static makes the linker take libwinpthread.a as well.  Windows'
# import libraries (libkernel32.a, ...) are archives too, so -static does not
# stop the DLL imports of the system.
set(_mingw_static_runtime "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_mingw_static_runtime}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_mingw_static_runtime}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_mingw_static_runtime}")
unset(_mingw_static_runtime)

# Test programs are Windows EXEs: add_test() with an executable target and
# gtest_discover_tests() run them through this launcher, which runs Wine
# quietly, with a time limit, in a prefix of its own (see tools/wine-run).
# A project may override it before project() or on the command line.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  get_filename_component(_wine_run "${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run" ABSOLUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${_wine_run}")
  unset(_wine_run)
endif()
