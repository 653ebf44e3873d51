# WineTest.cmake: run the Windows test programs of a MinGW cross build
# under Wine, through tools/wine-run.
#
# include(WineTest) in the top-level CMakeLists.txt, after project() and
# before the test targets are made.  Outside a cross build for Windows it
# defines the same names and does nothing, so it can be included
# unconditionally.
#
# What it sets up:
# - One Wine prefix for the whole build tree, WINE_TEST_PREFIX (default
#   <build>/wineprefix, about 600 MB).  All test programs share it, and with
#   it one wineserver: named kernel objects are shared between tests that
#   run at the same time (see wine_test_serial).  Its architecture is
#   WINE_TEST_ARCH: win64 for a 64-bit build, else win32.  A 32-bit and a
#   64-bit build tree may share one win64 prefix (both give the same
#   WINE_TEST_PREFIX and WINE_TEST_ARCH=win64); their tests then see each
#   other's named objects, so they must not run at the same time.
# - CMAKE_CROSSCOMPILING_EMULATOR = tools/wine-run -t <WINE_TEST_TIMEOUT>
#   -p <prefix> -a <arch>.  add_test(NAME ... COMMAND <target>) and
#   gtest_discover_tests() put it in front of every target made after this
#   point (the target property CROSSCOMPILING_EMULATOR).
# - The prefix is made when tests first run, never by the build: a build
#   needs MinGW alone, and a build tree whose tests never ran has no prefix.
#   ctest initialises it (about 10 s) before its first test, through
#   CTEST_CUSTOM_PRE_TEST in the build tree's CTestCustom.cmake; wine-run
#   makes it on first use for a program run by other means.  Give
#   gtest_discover_tests a DISCOVERY_TIMEOUT of 60 or so: its default of 5 s
#   is short for a Wine start on a busy machine, and a discovery after the
#   build (POST_BUILD) may be the one that makes the prefix.
# - The target wine_prefix does nothing; it stays for programs that name it.
# - Without ZAVCFG_TESTS nothing of this is set up and Wine is not needed.
#
# Functions:
#   wine_test_googletest()
#     Builds GoogleTest from Debian's sources (package googletest,
#     /usr/src/googletest, or GOOGLETEST_SOURCE_DIR) with this toolchain, as
#     a subproject with its own binary directory, for the targets
#     GTest::gtest, GTest::gtest_main, GTest::gmock and GTest::gmock_main.
#     The Linux libraries of libgtest-dev cannot be linked into Windows
#     programs, so a cross build calls this in place of find_package(GTest).
#   wine_test_serial(<test>...)
#     Gives the tests the RESOURCE_LOCK "wineserver", so that ctest -j runs
#     none of them at the same time as another one that has it.  For tests
#     whose programs create named objects with fixed names (a region shared
#     by every process that loads the library, for instance).  For tests
#     made by gtest_discover_tests pass PROPERTIES RESOURCE_LOCK wineserver.

include_guard(GLOBAL)

if(NOT (CMAKE_CROSSCOMPILING AND WIN32) OR NOT ZAVCFG_TESTS)
  if(NOT TARGET wine_prefix)
    add_custom_target(wine_prefix)
  endif()
  function(wine_test_googletest)
    message(FATAL_ERROR "wine_test_googletest() is for cross builds for Windows")
  endfunction()
  function(wine_test_serial)
  endfunction()
  return()
endif()

get_filename_component(WINE_RUN "${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run" ABSOLUTE)
set(WINE_TEST_PREFIX "${CMAKE_BINARY_DIR}/wineprefix"
    CACHE PATH "Wine prefix in which the Windows test programs run")
set(WINE_TEST_TIMEOUT 300 CACHE STRING "Seconds after which wine-run stops a test program")

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(_wine_test_arch win64)
else()
  set(_wine_test_arch win32)
endif()
set(WINE_TEST_ARCH ${_wine_test_arch} CACHE STRING "Architecture of a new Wine test prefix (win32 or win64)")
unset(_wine_test_arch)

set(CMAKE_CROSSCOMPILING_EMULATOR
    "${WINE_RUN};-t;${WINE_TEST_TIMEOUT};-p;${WINE_TEST_PREFIX};-a;${WINE_TEST_ARCH}")

# ctest initialises the prefix before it runs the first test (CTestCustom.cmake of the
# build tree); wine-run would otherwise do it on first use, within a test's time.
if(NOT TARGET wine_prefix)
  add_custom_target(wine_prefix) # kept for the test programs that name it: no work
endif()
file(WRITE "${CMAKE_BINARY_DIR}/CTestCustom.cmake"
  "# Made by cmake/WineTest.cmake: the Wine prefix of the tests, once, before them.\n"
  "set(CTEST_CUSTOM_PRE_TEST \"\\\"${WINE_RUN}\\\" -i -p \\\"${WINE_TEST_PREFIX}\\\" -a ${WINE_TEST_ARCH}\")\n")

function(wine_test_serial)
  set_property(TEST ${ARGN} APPEND PROPERTY RESOURCE_LOCK wineserver)
endfunction()

set(GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for the Windows build")

function(wine_test_googletest)
  if(NOT TARGET GTest::gtest)
    # gtest uses Windows' own threads and locks on this target; nothing to
    # gain from winpthread.  Nothing of GoogleTest is installed.
    set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory("${GOOGLETEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
  endif()
endfunction()
