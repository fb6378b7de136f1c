#!/usr/bin/env bash
# install_test.sh BUILD SOURCE LIBDIR WORK VERSION [SKIP_REASON]
#
# Installs the components runtime and dev of BUILD into WORK/prefix, then
# builds SOURCE/examples/qel_demo.c against that install as a user would:
# a CMake project with find_package(QELnet 3), and cc with pkg-config's flags.
# Each program then runs beside qelemu (from $QELEMU) in a private network
# namespace (scripts/netns-run) and must open card 0 and finish cleanly.
# Then the component tools goes into the same prefix, and its
# qelnet-netns-run runs the program beside the installed qelemu.
set -euo pipefail

build=$1 src=$2 libdir=$3 work=$4 version=$5 skip=${6:-}
if [[ -n "$skip" ]]; then
  echo "package_install skipped: $skip"
  exit 77
fi
fail() {
  echo "package_install: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
for component in runtime dev; do
  cmake --install "$build" --prefix "$prefix" --component "$component" >"$work/install-$component.log"
done

# The install: header, library with its soname link and link name, the two
# package descriptions; no programs (they belong to other components).
for f in include/qelnet.h "$libdir/libQELnet.so.$version" "$libdir/libQELnet.so.3" "$libdir/libQELnet.so" \
  "$libdir/cmake/QELnet/QELnetConfig.cmake" "$libdir/cmake/QELnet/QELnetConfigVersion.cmake" \
  "$libdir/cmake/QELnet/QELnetTargets.cmake" "$libdir/pkgconfig/qelnet.pc"; do
  [[ -e "$prefix/$f" ]] || fail "missing after install: $f"
done
[[ ! -e "$prefix/bin" ]] || fail "runtime + dev installed programs: $(ls "$prefix/bin")"
# What the header points a reader to is installed beside it, and the header
# itself shows no alias that only Doxygen knows.
for f in protocol.md compatibility.md CHANGELOG.md; do
  [[ -s "$prefix/share/doc/libqelnet-dev/$f" ]] || fail "missing after install: share/doc/libqelnet-dev/$f"
done
if command -v doxygen >/dev/null; then
  [[ -s "$prefix/share/doc/libqelnet-dev/html/index.html" ]] || fail "the HTML reference is not installed"
fi
! grep -n '@qel_' "$prefix/include/qelnet.h" || fail "the installed qelnet.h shows Doxygen aliases"
grep -q 'QEL_ENOREPLY no acknowledgement after three attempts' "$prefix/include/qelnet.h" ||
  fail "the installed qelnet.h lacks the statuses of a write"
dynamic=$(readelf -d "$prefix/$libdir/libQELnet.so.$version")
grep -q 'SONAME.*\[libQELnet\.so\.3\]' <<<"$dynamic" || fail "libQELnet.so.$version lacks the soname libQELnet.so.3"

demo=$src/examples/qel_demo.c

# 1. CMake: find_package(QELnet <major>) with the scratch prefix first.
mkdir -p "$work/consumer"
cat >"$work/consumer/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(qel_consumer C)
find_package(QELnet ${QEL_WANT} REQUIRED)
add_executable(qel_demo ${QEL_DEMO_SOURCE})
target_link_libraries(qel_demo PRIVATE QELnet::QELnet)
CMAKE
consumer_args=(-S "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" -DQEL_DEMO_SOURCE="$demo")
cmake "${consumer_args[@]}" -B "$work/cmake-build" -DQEL_WANT=3 >"$work/cmake-configure.log" 2>&1 ||
  { cat "$work/cmake-configure.log"; fail "find_package(QELnet 3) failed"; }
grep -q "^QELnet_DIR:PATH=$prefix/" "$work/cmake-build/CMakeCache.txt" ||
  fail "find_package took a QELnet from elsewhere: $(grep '^QELnet_DIR' "$work/cmake-build/CMakeCache.txt")"
cmake --build "$work/cmake-build" >"$work/cmake-build.log" 2>&1 ||
  { cat "$work/cmake-build.log"; fail "the find_package build of qel_demo failed"; }
# Another major version is another interface: both must be refused.
for wrong in 2 4; do
  if cmake "${consumer_args[@]}" -B "$work/cmake-wrong" -DQEL_WANT=$wrong >"$work/cmake-wrong-$wrong.log" 2>&1; then
    fail "find_package(QELnet $wrong) accepted version $version"
  fi
done

# 2. pkg-config.
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
[[ "$(pkg-config --modversion qelnet)" == "$version" ]] || fail "pkg-config --modversion: $(pkg-config --modversion qelnet)"
# The header includes nothing of libpcap: a user gets the include folder and
# nothing else (no libpcap flags, nor those of what libpcap pulls in).
cflags=$(pkg-config --cflags qelnet)
cflags=${cflags%% }  # pkg-config ends its line with a blank
[[ "$cflags" == "-I$prefix/include" ]] || fail "pkg-config --cflags gives more than the include folder: $cflags"
flags=$(pkg-config --cflags --libs qelnet)
[[ " $flags " == *" -I$prefix/include "* && " $flags " == *" -lQELnet "* ]] || fail "pkg-config flags: $flags"
mkdir -p "$work/pc-build"
# shellcheck disable=SC2086  # flags are a word list
cc -o "$work/pc-build/qel_demo" "$demo" $flags || fail "the pkg-config build of qel_demo failed"

# Both programs load the installed library and talk to the emulated card.
netns_run=$src/scripts/netns-run
for exe in "$work/cmake-build/qel_demo" "$work/pc-build/qel_demo"; do
  loaded=$(LD_LIBRARY_PATH=$prefix/$libdir ldd "$exe" | grep 'libQELnet\.so' || true)
  [[ "$loaded" == *"libQELnet.so.3 => $prefix/$libdir/libQELnet.so.3 "* ]] ||
    fail "$exe does not load the installed library: $loaded"
  out=$work/$(basename "$(dirname "$exe")").out
  if ! "$netns_run" -- env LD_LIBRARY_PATH="$prefix/$libdir" "$exe" >"$out" 2>&1; then
    cat "$out"
    fail "$exe failed beside qelemu"
  fi
  grep -q '^card 0 opened' "$out" || { cat "$out"; fail "$exe did not open card 0"; }
  echo "$exe: $(grep -c 'per exchange' "$out") timings, ok"
done
# 3. The tools as installed: qelnet-netns-run takes the qelemu installed
# beside it (QELEMU unset), and what the manual pages name is there.
cmake --install "$build" --prefix "$prefix" --component tools >"$work/install-tools.log"
for f in bin/qelnet-netns-run bin/qelemu share/doc/qelnet-tools/gcode.md \
  share/doc/qelnet-tools/examples/gcode/demo.nc share/doc/qelnet-tools/examples/gcode/demo.cfg; do
  [[ -e "$prefix/$f" ]] || fail "missing after the tools install: $f"
done
out=$work/installed-runner.out
if ! env -u QELEMU "$prefix/bin/qelnet-netns-run" -- env LD_LIBRARY_PATH="$prefix/$libdir" \
  "$work/pc-build/qel_demo" >"$out" 2>&1; then
  cat "$out"
  fail "qelnet-netns-run (installed) failed"
fi
grep -q "^qelnet-netns-run: card emulator $prefix/bin/qelemu\$" "$out" ||
  { cat "$out"; fail "qelnet-netns-run did not take the installed qelemu"; }
grep -q '^card 0 opened' "$out" || { cat "$out"; fail "qel_demo beside the installed qelemu did not open card 0"; }
echo "qelnet-netns-run (installed): ok"
echo "package_install: ok"
