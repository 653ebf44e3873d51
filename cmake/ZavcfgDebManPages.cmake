# ZavcfgDebManPages.cmake: run by CPack for the Debian package, after the installation
# into its staging tree and before the package is made of it (CPACK_PRE_BUILD_SCRIPTS).
#
# Debian installs manual pages gzip-compressed (share/man/man1/zavcfg.1.gz); the
# upstream installation (`cmake --install`) keeps them plain, as packagers expect.
# gzip -9n: no file name and no time stamp in the header, so that the same page gives
# the same bytes in every build of the package.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
find_program(ZAVCFG_GZIP gzip)
if(NOT ZAVCFG_GZIP)
  message(FATAL_ERROR "zavcfg: the Debian package needs gzip for its manual pages")
endif()
file(GLOB_RECURSE _zavcfg_pages LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*.[1-9]")
list(FILTER _zavcfg_pages INCLUDE REGEX "/man/man[1-9]/[^/]+$")
foreach(_page IN LISTS _zavcfg_pages)
  execute_process(COMMAND "${ZAVCFG_GZIP}" -9nf "${_page}" RESULT_VARIABLE _zavcfg_rc)
  if(NOT _zavcfg_rc EQUAL 0)
    message(FATAL_ERROR "zavcfg: gzip -9n ${_page} failed (${_zavcfg_rc})")
  endif()
endforeach()
