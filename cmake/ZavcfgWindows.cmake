# ZavcfgWindows.cmake: what the Windows build adds to the DLL and the command.
#
# - A version information resource in zavcfg.dll and zavcfg.exe (cmake/version.rc.in).
# - The PE headers name Windows Vista (6.0) as the oldest system: the platform layer
#   uses SRW locks and GetTickCount64, which older systems lack, so an older loader
#   refuses the files instead of failing on a missing import.
# - Except in Debug builds the DLL is stripped after the link; its debug information
#   stays beside it in the build tree (zavcfg.dll.debug), which the stripped DLL names
#   (.gnu_debuglink) for debuggers.  The command is stripped when it is installed; the
#   build tree's zavcfg.exe keeps its debug information.
# - zavcfg.def: the exports with their __stdcall decoration (name@N), the form that
#   dlltool -k reads (the 64-bit build: the plain names, x64 has no decoration); the
#   source's module-definition file uses the GNU linker's "name@N == name" form.  From
#   it llvm-dlltool makes zavcfg.lib, the import library of MSVC-style linkers
#   (link.exe, lld-link): short import members that import the undecorated names,
#   accepted with /SAFESEH (the GNU import library libzavcfg.dll.a is not); the 64-bit
#   one is made for x64 (/machine:x64) from the plain names as they stand.  Without
#   llvm-dlltool the build needs MinGW alone and makes no zavcfg.lib.
include_guard(GLOBAL)
enable_language(RC)

function(_zavcfg_windows_file target file type description)
  set(ZAVCFG_RC_FILE "${file}")
  get_filename_component(ZAVCFG_RC_NAME "${file}" NAME_WE)
  set(ZAVCFG_RC_TYPE "${type}")
  set(ZAVCFG_RC_DESCRIPTION "${description}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in
    ${CMAKE_BINARY_DIR}/version-${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/version-${target}.rc)
  target_link_options(${target} PRIVATE
    -Wl,--major-subsystem-version,6,--minor-subsystem-version,0
    -Wl,--major-os-version,6,--minor-os-version,0)
  if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    return()
  endif()
  if(NOT target STREQUAL "zavcfg")
    # A target of another directory: its installed copy is stripped; the build
    # tree's file keeps its debug information.
    install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --strip-all
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${file}\")")
  else()
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${file} ${file}.debug
      COMMAND ${CMAKE_OBJCOPY} --strip-all ${file}
      COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=${file}.debug ${file}
      WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
      COMMENT "Stripping ${file}, debug information in ${file}.debug"
      VERBATIM)
  endif()
endfunction()

# The DLL's image version in its PE header (major.minor).  CMake writes it from VERSION;
# on an executable the property would name the file after the version instead.
set_target_properties(zavcfg PROPERTIES VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
_zavcfg_windows_file(zavcfg zavcfg.dll VFT_DLL
  "Configuration library of the controller-access programming library")
if(TARGET zavcfg_cmd)
  _zavcfg_windows_file(zavcfg_cmd zavcfg.exe VFT_APP
    "Shows and checks what the configuration library makes of zavcfg.ini")
endif()

# zavcfg.def of the package, from the module-definition file of the source.
file(STRINGS ${PROJECT_SOURCE_DIR}/src/platform/win32/zavcfg.def _zavcfg_def_lines
  REGEX "^[ \t]+[A-Za-z][A-Za-z0-9_]*(@[0-9]+)?[ \t]+==[ \t]+[A-Za-z][A-Za-z0-9_]*[ \t]*$")
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  # x64 has no decoration: callers refer to the plain names the DLL exports.
  set(_zavcfg_def "; Exports of the 64-bit zavcfg.dll: the 49 functions of zavcfg.h under\n")
  string(APPEND _zavcfg_def "; their plain names.  An import library from it:\n")
  string(APPEND _zavcfg_def ";   llvm-dlltool -m i386:x86-64 -d zavcfg.def -l zavcfg.lib\n")
  string(APPEND _zavcfg_def ";   x86_64-w64-mingw32-dlltool -d zavcfg.def -l libzavcfg.dll.a\n")
  set(_zavcfg_def_take "\\2")
else()
  set(_zavcfg_def "; Exports of zavcfg.dll: the 49 functions of zavcfg.h, with the __stdcall\n")
  string(APPEND _zavcfg_def "; decoration their callers refer to (name@bytes of arguments); the DLL\n")
  string(APPEND _zavcfg_def "; exports the undecorated names.  An import library from it:\n")
  string(APPEND _zavcfg_def ";   llvm-dlltool -m i386 -k -d zavcfg.def -l zavcfg.lib\n")
  string(APPEND _zavcfg_def ";   i686-w64-mingw32-dlltool -k -d zavcfg.def -l libzavcfg.dll.a\n")
  set(_zavcfg_def_take "\\1")
endif()
string(APPEND _zavcfg_def "LIBRARY zavcfg.dll\nEXPORTS\n")
set(_zavcfg_def_count 0)
foreach(_line IN LISTS _zavcfg_def_lines)
  string(REGEX REPLACE "^[ \t]+([^ \t]+)[ \t]+==[ \t]+([^ \t]+)[ \t]*$" "${_zavcfg_def_take}"
    _decorated "${_line}")
  string(APPEND _zavcfg_def "    ${_decorated}\n")
  math(EXPR _zavcfg_def_count "${_zavcfg_def_count} + 1")
endforeach()
if(NOT _zavcfg_def_count EQUAL 49)
  message(FATAL_ERROR "src/platform/win32/zavcfg.def: ${_zavcfg_def_count} exports read, not 49")
endif()
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/lib/zavcfg.def CONTENT "${_zavcfg_def}")
install(FILES ${CMAKE_BINARY_DIR}/lib/zavcfg.def DESTINATION ${CMAKE_INSTALL_LIBDIR})

find_program(ZAVCFG_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 llvm-dlltool-15 llvm-dlltool-16)
if(ZAVCFG_LLVM_DLLTOOL)
  # -k (import name@N as name) is for the decorated names of the 32-bit build alone.
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(_zavcfg_machine -m i386:x86-64)
  else()
    set(_zavcfg_machine -m i386 -k)
  endif()
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/lib/zavcfg.lib
    COMMAND ${ZAVCFG_LLVM_DLLTOOL} ${_zavcfg_machine} -d ${CMAKE_BINARY_DIR}/lib/zavcfg.def
      -l ${CMAKE_BINARY_DIR}/lib/zavcfg.lib
    DEPENDS ${CMAKE_BINARY_DIR}/lib/zavcfg.def
    COMMENT "Making zavcfg.lib, the import library for MSVC-style linkers"
    VERBATIM)
  add_custom_target(zavcfg_msvc_import ALL DEPENDS ${CMAKE_BINARY_DIR}/lib/zavcfg.lib)
  install(FILES ${CMAKE_BINARY_DIR}/lib/zavcfg.lib DESTINATION ${CMAKE_INSTALL_LIBDIR})
else()
  message(STATUS "zavcfg: no llvm-dlltool: no zavcfg.lib for MSVC-style linkers "
    "(tools/setup-deps windows installs it)")
endif()
