#!/bin/sh
# An installation with --prefix as the README makes it, taken as a developer takes it:
# its files, the command's pointers to the installed manual, what the installed library
# needs and exports, a Makefile consumer that knows only pkg-config, the profile in
# <prefix>/etc, and the whole prefix moved.
#   linux_install_test.sh BUILD_DIR SOURCE_DIR
set -eu
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/zavcfg-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$work/p
cmake --install "$build" --prefix "$prefix" >/dev/null

echo "-- files"
for f in lib/libzavcfg.so.1.0.0 bin/zavcfg include/zavcfg.h lib/pkgconfig/zavcfg.pc \
    lib/cmake/zavcfg/zavcfgConfig.cmake lib/cmake/zavcfg/zavcfgConfigVersion.cmake \
    lib/cmake/zavcfg/zavcfgTargets.cmake share/doc/zavcfg/profile.md \
    share/doc/zavcfg/api.md share/doc/zavcfg/zavcfg-command.md share/doc/zavcfg/README.md \
    share/doc/zavcfg/examples/zavcfg.ini share/doc/zavcfg/examples/machines.c \
    share/man/man1/zavcfg.1; do
    [ -f "$prefix/$f" ] || fail "not installed: $f"
done
version=$(sed -n 's/#define ZAVCFG_VERSION_TEXT "\(.*\)"/\1/p' "$prefix/include/zavcfg.h")
[ -f "$prefix/lib/libzavcfg.so.$version" ] || fail "no libzavcfg.so.$version for the header's $version"
grep -q "^\.TH ZAVCFG 1 .*\"zavcfg $version\"" "$prefix/share/man/man1/zavcfg.1" ||
    fail "the manual page is not the one of $version"
[ "$(readlink "$prefix/lib/libzavcfg.so.1")" = libzavcfg.so.1.0.0 ] || fail "libzavcfg.so.1 link"
[ "$(readlink "$prefix/lib/libzavcfg.so")" = libzavcfg.so.1 ] || fail "libzavcfg.so link"

# The help of the installed command points to the installed manual and manual page.
help_names() { # help_names PREFIX: every help text names PREFIX's manual and manual page
    for args in --help "show --help" "check --help" "status --help" "help status"; do
        # shellcheck disable=SC2086 # one word per argument
        "$1/bin/zavcfg" $args >"$work/help" || fail "zavcfg $args"
        grep -qxF "The manual: $1/share/doc/zavcfg/zavcfg-command.md" "$work/help" ||
            fail "zavcfg $args does not name $1/share/doc/zavcfg/zavcfg-command.md: $(tail -n 3 "$work/help")"
        grep -qxF "The manual page: man zavcfg ($1/share/man/man1/zavcfg.1)" "$work/help" ||
            fail "zavcfg $args does not name the manual page: $(tail -n 3 "$work/help")"
    done
}
help_names "$prefix"

echo "-- what the library needs: libc and the dynamic loader alone"
lib=$prefix/lib/libzavcfg.so.1.0.0
readelf -d "$lib" >"$work/dynamic"
soname=$(sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p' "$work/dynamic")
[ "$soname" = libzavcfg.so.1 ] || fail "SONAME is '$soname'"
needed=$(sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' "$work/dynamic" | sort | tr '\n' ' ')
for n in $needed; do
    case $n in
    libc.so.6 | ld-linux*.so.* | ld64.so.* | ld-musl-*) ;;
    *) fail "needs $n (all: $needed)" ;;
    esac
done
echo "$needed" | grep -q 'libc\.so\.6' || fail "does not name libc: $needed"

echo "-- loading it maps no zero-filled memory of its own"
# The dynamic loader clears the rest of the page in which the writable segment's file
# part ends; zero-filled data beyond that page would take a mapping of its own at every
# load (and its removal at every unload), which a C program's start feels.  Large
# buffers belong on the heap, made when they are needed.
segment=$(readelf -l -W "$lib" | awk '$1 == "LOAD" && $7 ~ /W/ { print $3, $5, $6; exit }')
[ -n "$segment" ] || fail "no writable segment read from the library"
set -- $segment
page_end=$((($1 + $2 + 4095) / 4096 * 4096))
[ $(($1 + $3)) -le "$page_end" ] ||
    fail "zero-filled data runs $(($1 + $3 - page_end)) bytes past the page the initialized data ends in"

echo "-- no C++ runtime: it imports libc's symbols alone and carries none of the runtime"
# Every imported symbol is one of a GLIBC_ version (libc and the dynamic loader) that
# is no C++ name, or a weak hook of the start files every shared object has; a
# libstdc++ or libgcc_s import (GLIBCXX_, CXXABI_, GCC_ versions) is neither.
readelf --dyn-syms -W "$lib" | awk '$7 == "UND" && $8 != "" { print $5, $8 }' >"$work/imports"
[ -s "$work/imports" ] || fail "no imported symbols read from the library"
awk '{
    name = $2; version = ""
    at = index(name, "@")
    if (at > 0) { version = substr(name, at + 1); name = substr(name, 1, at - 1) }
    if (version ~ /^GLIBC_[0-9.]+$/ && (name !~ /^(_Z|__cxa_|_Unwind_|__gxx_)/ || name == "__cxa_finalize")) next
    if (version == "" && $1 == "WEAK" && name ~ /^(_ITM_deregisterTMCloneTable|_ITM_registerTMCloneTable|__gmon_start__)$/) next
    print $2
}' "$work/imports" >"$work/foreign"
[ ! -s "$work/foreign" ] || fail "imports beyond libc: $(tr '\n' ' ' <"$work/foreign")"
# Nor does the library define any of the runtime itself (a static copy, kept local):
# the C++ ABI, the unwinder and its personality routines, operator new and delete,
# the runtime's own std:: functions and type information.  (Templates of the headers
# that an unoptimized build instantiates, std::__addressof, placement new and the
# like, are the library's own code, not the runtime's.)
nm -C "$lib" >"$work/symbols" || fail "nm of the library"
grep -q ' [Tt] zavGetDevTbl$' "$work/symbols" || fail "the library has no symbol table to check (stripped?)"
grep -E '^[0-9a-f]+ ' "$work/symbols" | sed -E 's/^[0-9a-f]+ . //' |
    grep -E '^(__cxa_|_Unwind_|__gxx_personality|__gcc_personality|__register_frame|__deregister_frame|__frame_state_for|__cxxabiv1::|operator new|operator delete|std::terminate|std::set_terminate|std::unexpected|std::__throw_|std::bad_alloc|std::exception|std::type_info|__gnu_cxx::__verbose_terminate_handler|__gnu_cxx::__freeres)|^(typeinfo|typeinfo name|vtable) for (std::|__cxxabiv1::|__gnu_cxx::)' |
    grep -vE '^operator new(\[\])?\(unsigned (long|int), void\*\)$' | sort -u >"$work/runtime"
[ ! -s "$work/runtime" ] || fail "the library carries C++ runtime code: $(head -n 8 "$work/runtime" | tr '\n' ' ')"

echo "-- what it exports: the 49 functions of zavcfg.h, in ZAVCFG_1"
sed -n 's/.*ZAVCFG_CALL \([A-Za-z][A-Za-z0-9]*\)(.*/\1/p' "$prefix/include/zavcfg.h" | sort >"$work/api"
[ "$(wc -l <"$work/api")" -eq 49 ] || fail "zavcfg.h declares $(wc -l <"$work/api") functions"
# Defined dynamic symbols that are not local, with their version.
readelf --dyn-syms -W "$lib" | awk '$7 != "UND" && ($5 == "GLOBAL" || $5 == "WEAK") { print $8 }' |
    grep -v '^ZAVCFG_1$' | sort >"$work/exported"
sed 's/$/@@ZAVCFG_1/' "$work/api" | diff - "$work/exported" || fail "exports differ from the 49"

echo "-- a Makefile consumer that knows only pkg-config"
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
cflags=$(pkg-config --cflags zavcfg)
case $cflags in *"$prefix"/lib/pkgconfig/../../include*) ;; *) fail "cflags: $cflags" ;; esac
[ "$(pkg-config --modversion zavcfg)" = "$version" ] || fail "pkg-config version differs from the header's"
mkdir "$work/app"
(cd "$work/app" && make -s -f "$src/tests/package/consumer.mk" SRC="$src/tests/package:$src/examples" \
    machines probe) || fail "the Makefile consumer does not build"
readelf -d "$work/app/probe" | grep -q 'NEEDED.*\[libzavcfg\.so\.1\]' || fail "probe does not need libzavcfg.so.1"

expected_machines() { # the first machines of the example profile, as "N controller device"
    awk -F= '/^\[Machine0[1-5]\]/ { m = substr($0, 10, 2) + 0 }
        m && /^Controller=/ { c = $2 } m && /^Device=/ { print m, c, $2; m = 0 }' "$1" |
        tr -d '\r'
}
example=$src/examples/zavcfg.ini

echo "-- no profile beside the library: <prefix>/etc/zavcfg.ini"
mkdir -p "$prefix/etc"
cp "$example" "$prefix/etc/zavcfg.ini"
LD_LIBRARY_PATH="$prefix/lib" "$work/app/probe" >"$work/out" 2>"$work/err"
head -n 1 "$work/out" | grep -q '^exists=1 ' || fail "the library finds no $prefix/etc/zavcfg.ini: $(cat "$work/out" "$work/err")"
expected_machines "$example" >"$work/expected"
[ -s "$work/expected" ] || fail "no machines in the example profile"
tail -n +2 "$work/out" | diff "$work/expected" - || fail "machines read from $prefix/etc/zavcfg.ini"
"$prefix/bin/zavcfg" show >"$work/show" || fail "zavcfg show with the default profile"
grep -q "$prefix/etc/zavcfg.ini" "$work/show" || fail "zavcfg show does not read $prefix/etc/zavcfg.ini"

echo "-- the prefix moved: everything follows it"
mv "$prefix" "$work/moved"
prefix=$work/moved
rm -f "$prefix/etc/zavcfg.ini"
LD_LIBRARY_PATH="$prefix/lib" "$work/app/probe" >"$work/out" 2>"$work/err"
head -n 1 "$work/out" | grep -q '^exists=0 ' || fail "a profile found where none is"
grep -q "$prefix/etc/zavcfg.ini" "$work/err" || fail "the message does not name $prefix/etc/zavcfg.ini: $(cat "$work/err")"
"$prefix/bin/zavcfg" check >/dev/null 2>"$work/err" && fail "zavcfg check found a profile"
grep -q "$prefix/etc/zavcfg.ini" "$work/err" || fail "zavcfg check does not name $prefix/etc/zavcfg.ini: $(cat "$work/err")"
help_names "$prefix"
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
case $(pkg-config --libs zavcfg) in *"$prefix"/lib/pkgconfig/../../lib*) ;; *) fail "libs after the move" ;; esac

echo "-- the profile beside the library comes first; the example client runs"
cp "$example" "$prefix/lib/zavcfg.ini"
printf '[Machine01]\nController=XX\nDevice=COM9\n' >"$prefix/etc/zavcfg.ini"
LD_LIBRARY_PATH="$prefix/lib" "$work/app/probe" >"$work/out"
tail -n +2 "$work/out" | diff "$work/expected" - || fail "the profile beside the library is not the one read"
LD_LIBRARY_PATH="$prefix/lib" "$work/app/machines" >"$work/machines" || fail "machines failed"
grep -q 'M01' "$work/machines" || fail "machines lists no M01: $(cat "$work/machines")"
echo "install test passed"
