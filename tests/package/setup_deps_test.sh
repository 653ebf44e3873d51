#!/bin/sh
# tools/setup-deps against stand-ins for dpkg-query, dpkg, apt-get, sudo and id: it
# installs exactly what is missing, through sudo when not root, adds the i386
# architecture only when a 32-bit Wine package is to come and the architecture is not
# there yet, and runs nothing when everything is installed; tools/run-example,
# tools/run-tests and tools/run-bench run it for their set before they build.
#   setup_deps_test.sh SOURCE_DIR
set -eu
src=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/zavcfg-setup.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir "$work/bin"
# Installed packages: one a line in $work/installed; foreign architectures in $work/arch.
cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
pkg=$(eval echo "\${$#}")
grep -qx "$pkg" "$WORK/installed" && { printf 'install ok installed'; exit 0; }
echo "dpkg-query: no packages found matching $pkg" >&2
exit 1
STUB
cat >"$work/bin/dpkg" <<'STUB'
#!/bin/sh
case $1 in
--print-foreign-architectures) cat "$WORK/arch" ;;
*) echo "dpkg $*" >>"$WORK/log" ;;
esac
STUB
cat >"$work/bin/apt-get" <<'STUB'
#!/bin/sh
echo "apt-get $*" >>"$WORK/log"
STUB
cat >"$work/bin/sudo" <<'STUB'
#!/bin/sh
echo "sudo $1" >>"$WORK/log"
"$@"
STUB
cat >"$work/bin/id" <<'STUB'
#!/bin/sh
echo "$FAKE_UID"
STUB
chmod +x "$work/bin"/*
export WORK="$work" PATH="$work/bin:$PATH"

run() { # run UID SET...: the log of what setup-deps did
    : >"$work/log"
    FAKE_UID=$1
    export FAKE_UID
    shift
    "$src/tools/setup-deps" "$@" >"$work/out" 2>&1 || { cat "$work/out"; return 1; }
    cat "$work/log"
}

echo "-- everything there: nothing run"
printf '%s\n' g++ cmake ninja-build >"$work/installed"
: >"$work/arch"
[ -z "$(run 0 main)" ] || fail "ran something with everything installed: $(cat "$work/log")"
[ ! -s "$work/out" ] || fail "said something with everything installed: $(cat "$work/out")"
[ -z "$(run 1000)" ] || fail "the default set is not main"

echo "-- one missing, as root: that one, no sudo"
printf '%s\n' g++ ninja-build >"$work/installed"
log=$(run 0 main)
echo "$log" | grep -q '^apt-get update' || fail "no apt-get update: $log"
[ "$(echo "$log" | grep '^apt-get install' | sed 's/.*no-install-recommends //')" = cmake ] ||
    fail "installed more or less than cmake: $log"
echo "$log" | grep -q '^sudo' && fail "sudo as root: $log"
grep -q 'installing cmake' "$work/out" || fail "does not say what it installs: $(cat "$work/out")"

echo "-- not root: through sudo"
log=$(run 1000 main)
[ "$(echo "$log" | grep -c '^sudo')" -eq 2 ] || fail "not through sudo: $log"

echo "-- 32-bit Wine: the i386 architecture first, once"
grep -o '^windows="[^"]*"' "$src/tools/setup-deps" | sed 's/^windows="//; s/"$//' | tr ' ' '\n' |
    grep -v 'wine32:i386' >>"$work/installed"
printf '%s\n' cmake >>"$work/installed"
log=$(run 0 windows)
echo "$log" | grep -q '^dpkg --add-architecture i386' || fail "no i386 architecture added: $log"
echo "$log" | grep '^apt-get install' | grep -q 'wine32:i386$' || fail "wine32:i386 not installed: $log"
echo i386 >"$work/arch"
log=$(run 0 windows)
echo "$log" | grep -q 'add-architecture' && fail "i386 added again: $log"

echo "-- the Windows set holds what the 64-bit build and the clang-cl test need"
printf '' >"$work/installed"
log=$(run 0 windows)
for pkg in g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine32:i386 wine64 clang-tools-14 lld llvm; do
    echo "$log" | grep '^apt-get install' | tr ' ' '\n' | grep -qx "$pkg" || fail "windows lacks $pkg"
done

echo "-- the commands of the README and the benchmarks install their set before they build"
cat >"$work/bin/cmake" <<'STUB'
#!/bin/sh
echo "cmake $*" >>"$WORK/log"
exit 1
STUB
chmod +x "$work/bin/cmake"
set_of() { grep -o "^$1=\"[^\"]*\"" "$src/tools/setup-deps" | sed "s/^$1=\"//; s/\"\$//"; }
printf '' >"$work/installed"
echo i386 >"$work/arch"
for row in "run-example:main" "run-tests linux:linux" "run-tests windows:windows" \
    "run-bench linux:bench" "run-bench windows:windows"; do
    command=${row%%:*}
    set=${row#*:}
    : >"$work/log"
    # shellcheck disable=SC2086 # the command and its argument
    FAKE_UID=0 ZAVCFG_NO_SETUP=0 sh "$src/tools/"$command >"$work/out" 2>&1 &&
        fail "$command went on without cmake"
    first=$(grep -m 1 -E '^(apt-get install|cmake)' "$work/log" || true)
    case $first in "apt-get install"*) ;; *) fail "$command does not install before it builds: $(cat "$work/log")" ;; esac
    echo "$first" | sed 's/.*--no-install-recommends //' | tr ' ' '\n' | sort -u >"$work/got"
    { set_of main; [ "$set" = main ] || set_of "$set"; } | tr ' ' '\n' | grep . | sort -u >"$work/want"
    diff "$work/want" "$work/got" >/dev/null || fail "$command installs other packages than the set $set: $first"
done
rm "$work/bin/cmake"

echo "-- not root and no sudo: says what to install and fails"
rm "$work/bin/sudo"
printf '%s\n' g++ ninja-build >"$work/installed"
if run 1000 main >/dev/null 2>&1; then fail "succeeded without a way to install"; fi
grep -q 'cmake' "$work/out" || fail "does not name what is missing: $(cat "$work/out")"

echo "-- an unknown set is refused"
if "$src/tools/setup-deps" no-such-set >/dev/null 2>&1; then fail "an unknown set was taken"; fi
echo "setup-deps test passed"
