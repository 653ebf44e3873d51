# ZavcfgInstall.cmake: what `cmake --install` puts where, and the packages CPack makes
# of it (a Debian package on Linux, a zip on Windows).
#
#   <prefix>/lib/libzavcfg.so.1.0.0, .so.1, .so     bin/zavcfg.dll, lib/libzavcfg.dll.a,
#   <prefix>/bin/zavcfg                              lib/zavcfg.lib, lib/zavcfg.def,
#                                                    bin/zavcfg.exe
#   include/zavcfg.h
#   lib/cmake/zavcfg/   find_package(zavcfg CONFIG), target zavcfg::zavcfg
#   lib/pkgconfig/zavcfg.pc
#   share/doc/zavcfg/   the user documentation, README.md, examples/zavcfg.ini and
#                       examples/machines.c
#   share/man/man1/zavcfg.1                          (not on Windows; zavcfg.1.gz in
#                                                     the Debian package)
#
# Both package files find their prefix from where they lie, so an installation can
# be moved or unpacked anywhere.
include_guard(GLOBAL)
include(CMakePackageConfigHelpers)

install(TARGETS zavcfg EXPORT zavcfgTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT zavcfgTargets NAMESPACE zavcfg::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zavcfg)
configure_package_config_file(cmake/zavcfgConfig.cmake.in
  ${CMAKE_BINARY_DIR}/zavcfgConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zavcfg)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/zavcfgConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/zavcfgConfig.cmake ${CMAKE_BINARY_DIR}/zavcfgConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zavcfg)

# pkg-config: the prefix is the .pc file's own directory climbed to the top.
set(_zavcfg_pcdir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(ZAVCFG_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH _zavcfg_pc_up "/prefix/${_zavcfg_pcdir}" "/prefix")
  string(REGEX REPLACE "/$" "" _zavcfg_pc_up "${_zavcfg_pc_up}")
  set(ZAVCFG_PC_PREFIX "\${pcfiledir}/${_zavcfg_pc_up}")
endif()
foreach(_dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${_dir}}")
    set(ZAVCFG_PC_${_dir} "${CMAKE_INSTALL_${_dir}}")
  else()
    set(ZAVCFG_PC_${_dir} "\${prefix}/${CMAKE_INSTALL_${_dir}}")
  endif()
endforeach()
configure_file(cmake/zavcfg.pc.in ${CMAKE_BINARY_DIR}/zavcfg.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/zavcfg.pc DESTINATION ${_zavcfg_pcdir})

# Documentation, the example profile and client, the manual page.
install(FILES README.md docs/profile.md docs/api.md docs/regions.md docs/zavcfg-command.md
  docs/design.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES examples/zavcfg.ini examples/machines.c examples/CMakeLists.txt
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
if(NOT WIN32)
  install(FILES docs/zavcfg.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# Packages.
set(CPACK_PACKAGE_NAME zavcfg)
set(CPACK_PACKAGE_VENDOR zavcfg)
set(CPACK_PACKAGE_CONTACT "zavcfg maintainers <zavcfg@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Configuration library of the controller-access programming library")
set(CPACK_PACKAGE_DESCRIPTION
  "Reads the profile zavcfg.ini once per lifetime of a shared configuration region and\n\
gives every process a private snapshot of machines, hosts and system settings, with\n\
49 C functions to look them up and change them.  With the zavcfg command, which shows\n\
and checks a profile.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_VERBATIM_VARIABLES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME win64)
  endif()
  # The zip of both widths: a 32-bit build given the tree of a 64-bit build of the same
  # sources packs that one's installation too (bin/x64, lib/x64) into
  # zavcfg-<version>-windows.zip.  The 64-bit tree must be built before cpack runs.
  set(ZAVCFG_X64_BUILD_DIR "" CACHE PATH
    "Build tree of the 64-bit Windows build, packed into the 32-bit build's zip")
  if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND ZAVCFG_X64_BUILD_DIR)
    set(CPACK_INSTALL_CMAKE_PROJECTS
      "${CMAKE_BINARY_DIR};zavcfg;ALL;/" "${ZAVCFG_X64_BUILD_DIR};zavcfg;ALL;/")
    set(CPACK_SYSTEM_NAME windows)
  endif()
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
  # The library needs libc alone; dpkg-shlibdeps (dpkg-dev) gives the version.
  find_program(ZAVCFG_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(ZAVCFG_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
  endif()
  set(CPACK_STRIP_FILES ON)
  # Manual pages gzip-compressed, as Debian has them (cmake --install keeps them plain).
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/ZavcfgDebManPages.cmake)
endif()
include(CPack)
