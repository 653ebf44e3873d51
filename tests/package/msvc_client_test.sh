#!/bin/sh
# A client built with an MSVC-style tool chain against the Windows zip: compiled with
# clang-cl, linked with lld-link against the zip's zavcfg.lib of each width asked for,
# run under Wine beside the zip's DLL of that width.  No Windows SDK and no MSVC
# runtime exist here: the client has its own entry point and uses kernel32 alone
# (msvc_client.c), through an import library made from kernel32.def.
#   x86: i686 code, /machine:x86 /safeseh, bin/msvc_client.exe with lib/zavcfg.lib,
#        the profile in bin beside the 32-bit DLL.
#   x64: x86_64 code, /machine:x64, bin/x64/msvc_client.exe with lib/x64/zavcfg.lib,
#        the profile in bin, where the 64-bit DLL in bin\x64 without one of its own
#        takes the installation's.
#   msvc_client_test.sh BUILD_DIR SOURCE_DIR WINE_RUN WINE_PREFIX CLANG_CL LLD_LINK
#                       LLVM_DLLTOOL WIDTH...
set -eu
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
wine_run=$3
wine_prefix=$4
clang_cl=$5
lld_link=$6
dlltool=$7
shift 7
[ $# -gt 0 ] || set -- x86
work=$(mktemp -d "${TMPDIR:-/tmp}/zavcfg-msvc.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G ZIP -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack -G ZIP"; }
mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$(find "$work/out" -maxdepth 1 -name 'zavcfg-*.zip')")
root=$(find "$work/unpacked" -mindepth 1 -maxdepth 1 -type d)
cp "$root/share/doc/zavcfg/examples/zavcfg.ini" "$root/bin/zavcfg.ini"

version=$(sed -n 's/#define ZAVCFG_VERSION_TEXT "\(.*\)"/\1/p' "$src/include/zavcfg.h")
# The first five machines of the example profile: "Mnn Controller Device".
awk -F= '/^\[Machine0[1-5]\]/ { m = substr($0, 10, 2) + 0 }
    m && /^Controller=/ { c = $2 } m && /^Device=/ { printf "M%02d %s %s\n", m, c, $2; m = 0 }' \
    "$src/examples/zavcfg.ini" | tr -d '\r' >"$work/expected"
{ echo "version $version"; echo "exists 1"; cat "$work/expected"; } >"$work/expected.txt"

for width in "$@"; do
    case $width in
    x86) target=i686-pc-windows-msvc machine=i386 sub= link_flags="/machine:x86 /safeseh"
        magic=014c ;;
    x64) target=x86_64-pc-windows-msvc machine=i386:x86-64 sub=/x64 link_flags=/machine:x64
        magic=8664 ;;
    *) fail "unknown width $width" ;;
    esac
    echo "-- $width: clang-cl --target=$target, lld-link $link_flags against lib$sub/zavcfg.lib"
    [ -f "$root/lib$sub/zavcfg.lib" ] || fail "not in the zip: lib$sub/zavcfg.lib"
    mkdir "$work/$width"
    if [ "$width" = x86 ]; then
        cp "$src/tests/package/kernel32.def" "$work/$width/kernel32.def"
    else
        # x64 has no decoration: the plain names.
        sed 's/@[0-9][0-9]*$//' "$src/tests/package/kernel32.def" >"$work/$width/kernel32.def"
    fi
    "$dlltool" -m "$machine" -k -d "$work/$width/kernel32.def" -l "$work/$width/kernel32.lib"
    "$clang_cl" --target="$target" /nologo /c /O2 /GS- /W4 /WX -I"$root/include" \
        /Fo"$work/$width/msvc_client.obj" -- "$src/tests/package/msvc_client.c"
    # shellcheck disable=SC2086 # link_flags are two flags or one
    "$lld_link" /nologo $link_flags /nodefaultlib /entry:client_main /subsystem:console,6.0 \
        "$work/$width/msvc_client.obj" "$root/lib$sub/zavcfg.lib" "$work/$width/kernel32.lib" \
        /out:"$root/bin$sub/msvc_client.exe" || fail "lld-link $link_flags against lib$sub/zavcfg.lib"
    # The image is of the width asked for (the COFF machine of its PE header).
    pe=$(od -An -tu4 -j 60 -N 4 "$root/bin$sub/msvc_client.exe" | tr -d ' ')
    [ "$(od -An -tx2 -j $((pe + 4)) -N 2 "$root/bin$sub/msvc_client.exe" | tr -d ' ')" = "$magic" ] ||
        fail "bin$sub/msvc_client.exe is not a $width image"
    "$wine_run" -t 120 -p "$wine_prefix" "$root/bin$sub/msvc_client.exe" | tr -d '\r' >"$work/$width/out.txt" ||
        fail "bin$sub/msvc_client.exe failed: $(cat "$work/$width/out.txt")"
    cat "$work/$width/out.txt"
    diff "$work/expected.txt" "$work/$width/out.txt" || fail "the $width client's output differs"
done
echo "msvc client test passed ($*)"
