#!/bin/sh
# The Debian package CPack makes of this build: its contents and dependencies, then
# unpacked into a temporary root, the example client built against it through the
# CMake package and through pkg-config, and run.
#   deb_test.sh BUILD_DIR SOURCE_DIR
set -eu
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/zavcfg-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack -G DEB"; }
deb=$(find "$work/out" -maxdepth 1 -name 'zavcfg_*.deb')
[ -n "$deb" ] || fail "no .deb made"
echo "-- $(basename "$deb")"

dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./||' >"$work/contents"
for f in usr/lib/libzavcfg.so.1.0.0 usr/lib/libzavcfg.so.1 usr/lib/libzavcfg.so usr/bin/zavcfg \
    usr/include/zavcfg.h usr/lib/pkgconfig/zavcfg.pc usr/lib/cmake/zavcfg/zavcfgConfig.cmake \
    usr/lib/cmake/zavcfg/zavcfgConfigVersion.cmake usr/share/doc/zavcfg/profile.md \
    usr/share/doc/zavcfg/zavcfg-command.md usr/share/man/man1/zavcfg.1.gz \
    usr/share/doc/zavcfg/examples/zavcfg.ini; do
    grep -qx "$f" "$work/contents" || fail "not in the package: $f"
done
# The manual page as Debian has it: gzip -9n (no name, no time stamp: the same bytes in
# every build), nothing left uncompressed, and the page itself unchanged.
plain=$(grep -E '/man/man[1-9]/[^/]+$' "$work/contents" | grep -v '\.gz$' || true)
[ -z "$plain" ] || fail "uncompressed manual pages: $plain"
dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/man/man1/zavcfg.1.gz >"$work/zavcfg.1.gz"
# 1f8b 08: gzip, deflate; flags 00: no file name; time 00000000; 02: the best compression
header=$(od -An -tx1 -N9 "$work/zavcfg.1.gz" | tr -d ' \n')
[ "$header" = 1f8b08000000000002 ] ||
    fail "zavcfg.1.gz is not made by gzip -9n (header $header)"
gzip -dc "$work/zavcfg.1.gz" | cmp -s - "$src/docs/zavcfg.1" || fail "zavcfg.1.gz is not docs/zavcfg.1"
dpkg-deb -c "$deb" | grep -q '^-rw-r--r-- .* \./usr/share/man/man1/zavcfg\.1\.gz$' ||
    fail "zavcfg.1.gz is not a file of mode 0644"

# The library and the command need libc alone.
depends=$(dpkg-deb -f "$deb" Depends)
echo "$depends" | tr ',' '\n' | sed 's/^ *//; s/ *(.*//' | sort -u >"$work/depends"
[ "$(cat "$work/depends")" = libc6 ] || fail "Depends: $depends (the package needs libc alone)"
[ "$(dpkg-deb -f "$deb" Version)" = "$(sed -n 's/#define ZAVCFG_VERSION_TEXT "\(.*\)"/\1/p' "$src/include/zavcfg.h")" ] ||
    fail "package version differs from the header's"

root=$work/root
dpkg-deb -x "$deb" "$root"
cp "$src/examples/zavcfg.ini" "$root/usr/lib/zavcfg.ini"

# The unpacked command's help names the page the package has.
"$root/usr/bin/zavcfg" --help >"$work/help" 2>&1 || fail "zavcfg --help: $(cat "$work/help")"
grep -qxF "The manual page: man zavcfg ($root/usr/share/man/man1/zavcfg.1.gz)" "$work/help" ||
    fail "zavcfg --help does not name the package's manual page: $(tail -n 2 "$work/help")"

echo "-- the example client through the CMake package"
cmake -S "$src/examples" -B "$work/example" -DCMAKE_PREFIX_PATH="$root/usr" >"$work/cmake.log" 2>&1 ||
    { cat "$work/cmake.log"; fail "configure the example against the package"; }
cmake --build "$work/example" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "build the example"; }
LD_LIBRARY_PATH="$root/usr/lib" "$work/example/machines" >"$work/machines" || fail "machines failed"
grep -q 'M01' "$work/machines" || fail "machines lists no M01: $(cat "$work/machines")"

echo "-- the same through pkg-config"
mkdir "$work/app"
(cd "$work/app" && PKG_CONFIG_PATH="$root/usr/lib/pkgconfig" make -s -f "$src/tests/package/consumer.mk" \
    SRC="$src/tests/package:$src/examples" probe) || fail "the Makefile consumer does not build"
LD_LIBRARY_PATH="$root/usr/lib" "$work/app/probe" | head -n 1 | grep -q '^exists=1 ' ||
    fail "the unpacked library does not find the profile beside it"
echo "deb test passed"
