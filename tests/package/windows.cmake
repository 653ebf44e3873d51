# Packaging tests of the Windows build: the zip, and a client built with clang-cl and
# lld-link against it, both run under Wine (tests/package/*.sh run on the build host).
# The toolchain file as CMake found it: relative to the build tree, else the source.
set(_zavcfg_toolchain "${CMAKE_TOOLCHAIN_FILE}")
if(NOT IS_ABSOLUTE "${_zavcfg_toolchain}")
  if(EXISTS "${CMAKE_BINARY_DIR}/${_zavcfg_toolchain}")
    set(_zavcfg_toolchain "${CMAKE_BINARY_DIR}/${_zavcfg_toolchain}")
  else()
    set(_zavcfg_toolchain "${CMAKE_SOURCE_DIR}/${_zavcfg_toolchain}")
  endif()
endif()
add_test(NAME package_zip
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/windows_zip_test.sh ${CMAKE_BINARY_DIR}
    ${PROJECT_SOURCE_DIR} ${WINE_RUN} ${WINE_TEST_PREFIX} ${_zavcfg_toolchain}
    ${CMAKE_C_COMPILER} ${CMAKE_OBJDUMP} ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_LIBDIR})
set_tests_properties(package_zip PROPERTIES TIMEOUT 600 LABELS package
  RESOURCE_LOCK zavcfg_install)

find_program(ZAVCFG_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 llvm-dlltool-15 llvm-dlltool-16)
find_program(ZAVCFG_CLANG_CL NAMES clang-cl clang-cl-14 clang-cl-15 clang-cl-16)
find_program(ZAVCFG_LLD_LINK NAMES lld-link lld-link-14 lld-link-15 lld-link-16)
if(ZAVCFG_CLANG_CL AND ZAVCFG_LLD_LINK AND ZAVCFG_LLVM_DLLTOOL)
  # Each width of the tree's zip: the 32-bit one, the 64-bit one, or both in the zip
  # that packs the 64-bit tree too.
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(_zavcfg_widths x64)
  elseif(ZAVCFG_X64_BUILD_DIR)
    set(_zavcfg_widths x86 x64)
  else()
    set(_zavcfg_widths x86)
  endif()
  add_test(NAME package_msvc_client
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/msvc_client_test.sh ${CMAKE_BINARY_DIR}
      ${PROJECT_SOURCE_DIR} ${WINE_RUN} ${WINE_TEST_PREFIX} ${ZAVCFG_CLANG_CL}
      ${ZAVCFG_LLD_LINK} ${ZAVCFG_LLVM_DLLTOOL} ${_zavcfg_widths})
  set_tests_properties(package_msvc_client PROPERTIES TIMEOUT 600 LABELS package
    RESOURCE_LOCK zavcfg_install)
else()
  message(STATUS "zavcfg: no clang-cl client test (it needs clang-cl, lld-link and llvm-dlltool; "
    "tools/setup-deps windows installs them)")
endif()
