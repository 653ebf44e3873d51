#!/bin/sh
# The Windows zip CPack makes of this build: its contents, the DLL's and the EXE's PE
# headers and version information, then unpacked into a temporary root, the example
# client built against it (MinGW, through the CMake package) and run under Wine.
#   windows_zip_test.sh BUILD_DIR SOURCE_DIR WINE_RUN WINE_PREFIX TOOLCHAIN_FILE CC OBJDUMP
#                       [BINDIR LIBDIR]
# BINDIR and LIBDIR are where the build installs (bin and lib; bin/x64 and lib/x64 for
# the 64-bit build, whose module-definition file lists the plain names).
set -eu
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
wine_run=$3
wine_prefix=$4
toolchain=$5
cc=$6
objdump=$7
bindir=${8:-bin}
libdir=${9:-lib}
work=$(mktemp -d "${TMPDIR:-/tmp}/zavcfg-zip.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
wine() { "$wine_run" -t 120 -p "$wine_prefix" "$@" | tr -d '\r'; }
version=$(sed -n 's/#define ZAVCFG_VERSION_TEXT "\(.*\)"/\1/p' "$src/include/zavcfg.h")

cpack --config "$build/CPackConfig.cmake" -G ZIP -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack -G ZIP"; }
zip=$(find "$work/out" -maxdepth 1 -name 'zavcfg-*.zip')
[ -n "$zip" ] || fail "no .zip made"
echo "-- $(basename "$zip")"
mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$zip")
root=$(find "$work/unpacked" -mindepth 1 -maxdepth 1 -type d)
[ -n "$root" ] || fail "the zip has no top directory"
for f in $bindir/zavcfg.dll $bindir/zavcfg.exe include/zavcfg.h $libdir/libzavcfg.dll.a \
    $libdir/zavcfg.lib $libdir/zavcfg.def $libdir/cmake/zavcfg/zavcfgConfig.cmake \
    $libdir/pkgconfig/zavcfg.pc \
    share/doc/zavcfg/profile.md share/doc/zavcfg/api.md share/doc/zavcfg/zavcfg-command.md \
    share/doc/zavcfg/README.md share/doc/zavcfg/examples/zavcfg.ini; do
    [ -f "$root/$f" ] || fail "not in the zip: $f"
done
if "$objdump" -f "$root/$bindir/zavcfg.dll" | grep -q 'x86-64'; then
    [ "$(grep -c '^    [A-Za-z][A-Za-z0-9]*$' "$root/$libdir/zavcfg.def")" -eq 49 ] ||
        fail "zavcfg.def does not list the 49 functions under their plain names"
else
    [ "$(grep -c '^    [A-Za-z][A-Za-z0-9]*@[0-9][0-9]*$' "$root/$libdir/zavcfg.def")" -eq 49 ] ||
        fail "zavcfg.def does not list the 49 functions with their decoration"
fi
grep -q '==' "$root/$libdir/zavcfg.def" && fail "zavcfg.def uses the GNU-only '==' form"

echo "-- PE headers: Windows 6.0 (Vista) at the oldest; the DLL stripped"
for f in zavcfg.dll zavcfg.exe; do
    "$objdump" -p "$root/$bindir/$f" >"$work/headers"
    for field in MajorSubsystemVersion MajorOSystemVersion; do
        grep -q "^${field}[[:space:]]*6$" "$work/headers" || fail "$f: $field is not 6"
    done
    for field in MinorSubsystemVersion MinorOSystemVersion; do
        grep -q "^${field}[[:space:]]*0$" "$work/headers" || fail "$f: $field is not 0"
    done
    "$objdump" -h "$root/$bindir/$f" | grep -q ' \.debug_' && fail "$f: not stripped"
done
"$objdump" -p "$root/$bindir/zavcfg.dll" | grep -q "^MajorImageVersion[[:space:]]*$(echo "$version" | cut -d. -f1)$" ||
    fail "zavcfg.dll: image version is not $version's"
"$objdump" -h "$root/$bindir/zavcfg.dll" | grep -q ' \.gnu_debuglink ' || fail "zavcfg.dll names no debug file"
"$objdump" -h "$build/bin/zavcfg.dll.debug" | grep -q ' \.debug_info ' ||
    fail "no debug information kept in zavcfg.dll.debug"

echo "-- version information, as Windows reads it"
"$cc" -O2 -Wall -o "$work/version_check.exe" "$src/tests/package/version_check.c" -lversion
major=$(echo "$version" | cut -d. -f1)
minor=$(echo "$version" | cut -d. -f2)
patch=$(echo "$version" | cut -d. -f3)
for f in zavcfg.dll zavcfg.exe; do
    wine "$work/version_check.exe" "$root/$bindir/$f" "$major" "$minor" "$patch" "$f" ||
        fail "$f: version information"
done

echo "-- the example client through the CMake package, under Wine"
cmake -S "$src/examples" -B "$work/example" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -Dzavcfg_DIR="$root/$libdir/cmake/zavcfg" >"$work/cmake.log" 2>&1 ||
    { cat "$work/cmake.log"; fail "configure the example against the zip"; }
cmake --build "$work/example" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "build the example"; }
cp "$work/example/machines.exe" "$root/$bindir/"
cp "$root/share/doc/zavcfg/examples/zavcfg.ini" "$root/$bindir/zavcfg.ini"
wine "$root/$bindir/machines.exe" >"$work/machines" || fail "machines.exe failed: $(cat "$work/machines")"
grep -q 'M01' "$work/machines" || fail "machines.exe lists no M01: $(cat "$work/machines")"
wine "$root/$bindir/zavcfg.exe" check >"$work/check" 2>&1 || fail "zavcfg.exe check: $(cat "$work/check")"
# The help points to the manual in the unpacked tree (no manual page on Windows).
wine "$root/$bindir/zavcfg.exe" check --help >"$work/help" || fail "zavcfg.exe check --help"
grep -q '^The manual: [A-Za-z]:\\.*\\share\\doc\\zavcfg\\zavcfg-command\.md$' "$work/help" ||
    fail "zavcfg.exe does not name the zip's manual: $(tail -n 2 "$work/help")"
grep -q 'man zavcfg' "$work/help" && fail "zavcfg.exe names a manual page"

if [ -d "$root/$bindir/x64" ]; then
    # The zip of both widths: the 64-bit files beside the 32-bit ones, and a 64-bit
    # client in bin/x64 that reads the installation's profile in bin.
    echo "-- the 64-bit files in x64, and a 64-bit client under Wine"
    for f in $bindir/x64/zavcfg.dll $bindir/x64/zavcfg.exe $libdir/x64/libzavcfg.dll.a \
        $libdir/x64/zavcfg.def $libdir/x64/cmake/zavcfg/zavcfgConfig.cmake; do
        [ -f "$root/$f" ] || fail "not in the zip: $f"
    done
    file "$root/$bindir/x64/zavcfg.dll" | grep -q 'PE32+ executable (DLL).*x86-64' ||
        fail "$bindir/x64/zavcfg.dll is not a 64-bit DLL"
    [ "$(grep -c '^    [A-Za-z][A-Za-z0-9]*$' "$root/$libdir/x64/zavcfg.def")" -eq 49 ] ||
        fail "x64/zavcfg.def does not list the 49 functions under their plain names"
    cmake -S "$src/examples" -B "$work/example64" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-x86_64.cmake" \
        -Dzavcfg_DIR="$root/$libdir/x64/cmake/zavcfg" >"$work/cmake64.log" 2>&1 ||
        { cat "$work/cmake64.log"; fail "configure the 64-bit example against the zip"; }
    cmake --build "$work/example64" >"$work/build64.log" 2>&1 ||
        { cat "$work/build64.log"; fail "build the 64-bit example"; }
    cp "$work/example64/machines.exe" "$root/$bindir/x64/"
    wine "$root/$bindir/x64/machines.exe" >"$work/machines64" ||
        fail "x64/machines.exe failed: $(cat "$work/machines64")"
    grep -q 'M01' "$work/machines64" || fail "x64/machines.exe lists no M01: $(cat "$work/machines64")"
fi
echo "zip test passed"
