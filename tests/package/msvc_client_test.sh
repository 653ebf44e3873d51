#!/bin/sh
# A client built with an MSVC-style tool chain against the Windows zip: compiled with
# clang-cl, linked with lld-link and /SAFESEH against the zip's zavcfg.lib, run under
# Wine beside the zip's DLL.  No Windows SDK and no MSVC runtime exist here: the client
# has its own entry point and uses kernel32 alone (msvc_client.c).
#   msvc_client_test.sh BUILD_DIR SOURCE_DIR WINE_RUN WINE_PREFIX CLANG_CL LLD_LINK LLVM_DLLTOOL
set -eu
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
wine_run=$3
wine_prefix=$4
clang_cl=$5
lld_link=$6
dlltool=$7
work=$(mktemp -d "${TMPDIR:-/tmp}/zavcfg-msvc.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G ZIP -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack -G ZIP"; }
mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$(find "$work/out" -maxdepth 1 -name 'zavcfg-*.zip')")
root=$(find "$work/unpacked" -mindepth 1 -maxdepth 1 -type d)

"$dlltool" -m i386 -k -d "$src/tests/package/kernel32.def" -l "$work/kernel32.lib"
"$clang_cl" --target=i686-pc-windows-msvc /nologo /c /O2 /GS- /W4 /WX -I"$root/include" \
    /Fo"$work/msvc_client.obj" -- "$src/tests/package/msvc_client.c"
"$lld_link" /nologo /safeseh /nodefaultlib /entry:client_main /subsystem:console,6.0 \
    "$work/msvc_client.obj" "$root/lib/zavcfg.lib" "$work/kernel32.lib" \
    /out:"$root/bin/msvc_client.exe" || fail "lld-link /safeseh against zavcfg.lib"

cp "$root/share/doc/zavcfg/examples/zavcfg.ini" "$root/bin/zavcfg.ini"
"$wine_run" -t 120 -p "$wine_prefix" "$root/bin/msvc_client.exe" | tr -d '\r' >"$work/out.txt" ||
    fail "msvc_client.exe failed: $(cat "$work/out.txt")"
cat "$work/out.txt"
version=$(sed -n 's/#define ZAVCFG_VERSION_TEXT "\(.*\)"/\1/p' "$src/include/zavcfg.h")
# The first five machines of the example profile: "Mnn Controller Device".
awk -F= '/^\[Machine0[1-5]\]/ { m = substr($0, 10, 2) + 0 }
    m && /^Controller=/ { c = $2 } m && /^Device=/ { printf "M%02d %s %s\n", m, c, $2; m = 0 }' \
    "$src/examples/zavcfg.ini" | tr -d '\r' >"$work/expected"
{ echo "version $version"; echo "exists 1"; cat "$work/expected"; } | diff - "$work/out.txt" ||
    fail "the client's output differs"
echo "msvc client test passed"
