#!/usr/bin/env bash
# deb_test.sh BUILD SOURCE WORK CPACK WITH_PROBIX [SKIP_REASON]
#
# Makes the Debian packages of BUILD into WORK (cpack), then checks each one:
# the files a user relies on are there and nothing from the build machine
# is; its dependencies; and lintian reports no error.
set -euo pipefail

build=$1 src=$2 work=$3 cpack=$4 with_probix=$5 skip=${6:-}
skip() {
  echo "package_deb skipped: $*"
  exit 77
}
[[ -z "$skip" ]] || skip "$skip"
for tool in dpkg-deb dpkg-shlibdeps lintian; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done

problems=()
problem() { problems+=("$*"); }

rm -rf "$work"
mkdir -p "$work"
start=$SECONDS
if ! "$cpack" --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "package_deb: cpack failed" >&2
  exit 1
fi
echo "cpack: $((SECONDS - start)) s"

arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
release=$(sed -n 's/^set(CPACK_DEBIAN_PACKAGE_RELEASE "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
full=$version-$release
lib=./usr/lib/$multiarch

deb_of() { echo "$work/${1}_${full}_${2:-$arch}.deb"; }

# check_package NAME "DEPENDS PATTERN..." -- PATH...
# Each PATH must be in the package (a regex when it holds one); each depends
# pattern must match one entry of the Depends field.
check_package() {
  local name=$1 deb
  shift
  deb=$(deb_of "$name" "${deb_arch:-}")
  if [[ ! -f "$deb" ]]; then
    problem "$name: no package $(basename "$deb") (made: $(cd "$work" && echo *.deb))"
    return
  fi
  local listing depends
  listing=$(dpkg-deb -c "$deb" | awk '{print $6}')
  depends=$(dpkg-deb -f "$deb" Depends | sed 's/, /\n/g')
  local want
  while (($# > 0)) && [[ "$1" != "--" ]]; do
    grep -qxE -- "$1" <<<"$depends" || problem "$name: no dependency matching '$1' in: $(tr '\n' ' ' <<<"$depends")"
    shift
  done
  shift
  for want in "$@"; do
    grep -qxE -- "$want" <<<"$listing" || problem "$name: missing $want"
  done
  # Nothing outside /usr, nothing that names the build machine's folders.
  local stray
  stray=$(grep -vE '^\./$|^\./usr(/|$)' <<<"$listing" || true)
  [[ -z "$stray" ]] || problem "$name: files outside /usr: $stray"
  # The build folder's name counts as a whole path component only: a short
  # name ("b") is part of many an honest path.
  stray=$(grep -E "/usr/local|CMakeFiles|_CPack_|\.a$|\.o$|/$(basename "$build")(/|$)" <<<"$listing" || true)
  [[ -z "$stray" ]] || problem "$name: stray files: $stray"
  [[ "$(dpkg-deb -f "$deb" Version)" == "$full" ]] || problem "$name: version $(dpkg-deb -f "$deb" Version)"
  echo "$name: $(stat -c %s "$deb") bytes, Depends: $(dpkg-deb -f "$deb" Depends)"
}

doc() { echo "./usr/share/doc/$1/copyright ./usr/share/doc/$1/changelog.Debian.gz"; }
# Man pages of those programs that have one in the tree.
man_pages() {
  local p
  for p in "$@"; do
    [[ -f "$src/docs/man/$p.1" ]] && echo "./usr/share/man/man1/$p.1.gz"
  done
  return 0
}

ver_re=${full//./\\.}
dep_self="libqelnet3 \(= $ver_re\)"

# shellcheck disable=SC2046  # word lists
check_package libqelnet3 "libc6.*" "libpcap0\.8.*" -- \
  "$lib/libQELnet\.so\.3" "$lib/libQELnet\.so\.${version//./\\.}" ./usr/lib/tmpfiles.d/qelnet\.conf $(doc libqelnet3)
# shellcheck disable=SC2046
check_package libqelnet-dev "$dep_self" -- \
  ./usr/include/qelnet.h "$lib/libQELnet\.so" "$lib/pkgconfig/qelnet\.pc" \
  "$lib/cmake/QELnet/QELnetConfig\.cmake" "$lib/cmake/QELnet/QELnetConfigVersion\.cmake" \
  "$lib/cmake/QELnet/QELnetTargets\.cmake" ./usr/share/doc/libqelnet-dev/examples/qel_demo\.c $(doc libqelnet-dev) \
  ./usr/share/doc/libqelnet-dev/protocol\.md ./usr/share/doc/libqelnet-dev/compatibility\.md \
  ./usr/share/doc/libqelnet-dev/changelog\.gz ./usr/share/doc/libqelnet-dev/html/index\.html \
  ./usr/share/man/man3/qelnet\.3\.gz $(sed -e 's/#.*//' "$src/lib/exports.txt" "$src/lib/extensions.txt" |
    grep -o 'QEL_[A-Za-z0-9_]*' | sed 's|.*|./usr/share/man/man3/&.3.gz|')
tools=(qelemu qelflash qelrun qelpath qelnet-netns-run)
[[ -e "$src/tools/qelnet-doctor" ]] && tools+=(qelnet-doctor)
# shellcheck disable=SC2046
check_package qelnet-tools "$dep_self" "libpcap0\.8.*" libcap2-bin -- \
  $(printf './usr/bin/%s ' "${tools[@]}") $(man_pages "${tools[@]}") $(doc qelnet-tools) \
  ./usr/share/doc/qelnet-tools/gcode\.md ./usr/share/doc/qelnet-tools/examples/gcode/demo\.nc \
  ./usr/share/doc/qelnet-tools/examples/gcode/demo\.cfg
# The Python package: pure Python, for every architecture (deb_arch=all).
py=./usr/lib/python3/dist-packages/qelnet
# shellcheck disable=SC2046
deb_arch=all check_package python3-qelnet "python3:any" "libqelnet3 \(>= ${version//./\\.}\)" -- \
  $(printf "$py/%s.py " __init__ _check _library _version card errors gcode health records) \
  ./usr/share/doc/python3-qelnet/examples/move_axis\.py $(doc python3-qelnet)
if [[ "$with_probix" == ON ]]; then
  # shellcheck disable=SC2046
  check_package probix "$dep_self" fonts-noto-cjk "libqt6widgets6.*" libcap2-bin -- \
    ./usr/bin/Probix ./usr/share/applications/probix\.desktop \
    $(printf './usr/share/icons/hicolor/%sx%s/apps/probix.png ' 16 16 24 24 32 32 48 48 256 256) \
    $(man_pages Probix) $(doc probix)
fi

# The runtime package keeps the link name out (it belongs to -dev) and tells
# dependants what to depend on.  Output is taken whole before grep -q
# reads it: in a pipe it would cut the writer short and fail under pipefail.
deb=$(deb_of libqelnet3)
if [[ -f "$deb" ]]; then
  listing=$(dpkg-deb -c "$deb" | awk '{print $6}')
  ! grep -qx "$lib/libQELnet\.so" <<<"$listing" || problem "libqelnet3: holds the link name libQELnet.so"
  shlibs=$(dpkg-deb -I "$deb" shlibs 2>&1 || true)
  grep -qx "libQELnet 3 libqelnet3 (>= $version)" <<<"$shlibs" || problem "libqelnet3: shlibs: $shlibs"
  symbols=$(dpkg-deb -I "$deb" symbols 2>&1 || true)
  grep -qx " QEL_Open@Base $version" <<<"$symbols" || problem "libqelnet3: symbols file lacks QEL_Open: $symbols"
  # The group of card users and the lock folder: made on configure.
  postinst=$(dpkg-deb -I "$deb" postinst 2>&1 || true)
  grep -q 'addgroup --system qelnet' <<<"$postinst" || problem "libqelnet3: postinst makes no group qelnet"
  triggers=$(dpkg-deb -I "$deb" triggers 2>&1 || true)
  grep -qx "activate-noawait ldconfig" <<<"$triggers" || problem "libqelnet3: no ldconfig trigger: $triggers"
  # The card users' lock folder, root's and the group's only.
  tmpfiles=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/lib/tmpfiles.d/qelnet.conf || true)
  grep -qx "d /run/qelnet 3770 root qelnet -" <<<"$tmpfiles" || problem "libqelnet3: tmpfiles.d: $tmpfiles"
fi
# The pkg-config file names the prefix installed to, not the staging folder.
deb=$(deb_of libqelnet-dev)
if [[ -f "$deb" ]]; then
  pc=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO "$lib/pkgconfig/qelnet.pc" || true)
  grep -qx 'prefix=/usr' <<<"$pc" || problem "libqelnet-dev: qelnet.pc: $pc"
  # A user's compile flags: the include folder at most (pkg-config leaves
  # /usr/include out), nothing of libpcap.
  mkdir -p "$work/pc"
  printf '%s\n' "$pc" >"$work/pc/qelnet.pc"
  cflags=$(PKG_CONFIG_PATH="$work/pc" pkg-config --cflags qelnet 2>&1 || true)
  cflags=${cflags%% }
  [[ -z "$cflags" || "$cflags" == "-I/usr/include" ]] || problem "libqelnet-dev: pkg-config --cflags qelnet: $cflags"
fi

# The programs that open cards: the capability, and root:qelnet 0750 so that
# only root and the card users run them; the statoverride goes on purge.
# check_rights PACKAGE PROGRAM...
check_rights() {
  local package=$1 deb scripts
  shift
  deb=$(deb_of "$package")
  [[ -f "$deb" ]] || return 0
  scripts=$(dpkg-deb -I "$deb" postinst 2>&1 || true)
  grep -qx "  for program in $*; do" <<<"$scripts" || problem "$package: postinst does not cover $*"
  grep -q 'dpkg-statoverride --update --add root qelnet 0750 "$file"' <<<"$scripts" ||
    problem "$package: postinst makes no root:qelnet 0750 statoverride"
  grep -q 'setcap cap_net_raw=ep "$file"' <<<"$scripts" || problem "$package: postinst gives no capability"
  scripts=$(dpkg-deb -I "$deb" postrm 2>&1 || true)
  grep -q 'dpkg-statoverride --remove "$file"' <<<"$scripts" || problem "$package: postrm keeps the statoverride"
}
check_rights qelnet-tools qelflash qelrun
[[ "$with_probix" != ON ]] || check_rights probix Probix

# The installed qelnet-netns-run runs a program beside the installed qelemu,
# whatever the build tree: it names /usr/bin/qelemu.
deb=$(deb_of qelnet-tools)
if [[ -f "$deb" ]]; then
  runner=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/bin/qelnet-netns-run || true)
  grep -qx 'installed_qelemu=/usr/bin/qelemu' <<<"$runner" ||
    problem "qelnet-tools: qelnet-netns-run does not name /usr/bin/qelemu"
  if grep -q 'scripts/netns-run' <<<"$runner"; then
    problem "qelnet-tools: qelnet-netns-run names scripts/netns-run"
  fi
fi

# lintian: no errors; warnings are shown.
start=$SECONDS
lintian_out=$(lintian --tag-display-limit 0 "$work"/*.deb 2>&1 || true)
echo "lintian: $((SECONDS - start)) s"
[[ -z "$lintian_out" ]] || echo "$lintian_out"
errors=$(grep -c '^E: ' <<<"$lintian_out" || true)
((errors == 0)) || problem "lintian reports $errors errors"

if ((${#problems[@]} > 0)); then
  printf 'package_deb: %s\n' "${problems[@]}" >&2
  exit 1
fi
echo "package_deb: ok"
