# WineTest.cmake: run the Windows test programs of a MinGW cross build
# under Wine, through tools/wine-run.
#
# include(WineTest) after project(), before the test targets are created.
# On anything but a cross build for Windows it does nothing, so it can be
# included unconditionally.
#
# What it sets up:
# - One Wine prefix for the whole build tree, WINE_TEST_PREFIX (default
#   <build>/wineprefix).  The first test run initialises it (about 10 s);
#   later runs start in well under a second.  All test programs then share
#   one wineserver, so named kernel objects are shared between tests that
#   run at the same time: see wine_test_serial().
# - CMAKE_CROSSCOMPILING_EMULATOR = tools/wine-run -p <prefix>, which
#   add_test(NAME ... COMMAND <target>) and gtest_discover_tests() use for
#   every target created after this point.
#
# Functions:
#   wine_test_serial(<test>...)
#     Gives the tests the RESOURCE_LOCK "wineserver", so that ctest -j never
#     runs two of them at once.  For tests that create named objects whose
#     names are fixed (a configuration region every process of the library
#     shares, for instance).

include_guard(GLOBAL)

if(NOT (CMAKE_CROSSCOMPILING AND WIN32))
  function(wine_test_serial)
  endfunction()
  return()
endif()

get_filename_component(WINE_RUN "${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run" ABSOLUTE)
set(WINE_TEST_PREFIX "${CMAKE_BINARY_DIR}/wineprefix"
    CACHE PATH "Wine prefix in which the Windows test programs run")
set(WINE_TEST_TIMEOUT 300 CACHE STRING "Seconds after which wine-run stops a test program")

set(CMAKE_CROSSCOMPILING_EMULATOR "${WINE_RUN};-t;${WINE_TEST_TIMEOUT};-p;${WINE_TEST_PREFIX}")

function(wine_test_serial)
  set_property(TEST ${ARGN} APPEND PROPERTY RESOURCE_LOCK wineserver)
endfunction()
