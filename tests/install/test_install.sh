#!/usr/bin/env bash
# Installation and Debian package of a build folder (folianne and
# folianne-validate must be built; nothing is configured or built here):
#   1. cmake --install into a temporary prefix: both programs, the desktop
#      entry, both icons, the AppStream data and the default configuration;
#      the development server stays out;
#   2. cpack -G DEB into a temporary folder (never the build or source tree):
#      the package lists the same files under /usr, depends on the Qt 6
#      libraries, and folianne-validate runs from the unpacked package;
#   3. desktop-file-validate and appstreamcli, each only when present.
# Exit status 77 (skipped) when cpack or dpkg-deb is missing. No network.
set -euo pipefail

build="" cmake=cmake cpack=cpack id=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --cmake) cmake=$2; shift 2 ;;
    --cpack) cpack=$2; shift 2 ;;
    --id) id=$2; shift 2 ;;
    *) echo "test_install: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -n "$build" ] && [ -n "$id" ] || { echo "usage: test_install.sh --build DIR --id APP-ID [--cmake CMAKE] [--cpack CPACK]" >&2; exit 2; }
build=$(cd "$build" && pwd)

for tool in "$cmake" "$cpack" dpkg-deb; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed"
    exit 77
  fi
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/folianne-install.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok:   $*"; }

# The files of an installation, relative to its prefix.
files=(
  bin/folianne
  bin/folianne-validate
  "share/applications/$id.desktop"
  "share/icons/hicolor/scalable/apps/$id.svg"
  "share/icons/hicolor/256x256/apps/$id.png"
  "share/metainfo/$id.metainfo.xml"
  share/folianne/Folianne.cfg
)

# --- 1. cmake --install -------------------------------------------------------
prefix=$tmp/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 || { cat "$tmp/install.log"; fail "cmake --install"; exit 1; }
for f in "${files[@]}"; do
  [ -s "$prefix/$f" ] && pass "installed $f" || fail "not installed: $f"
done
for f in bin/folianne bin/folianne-validate; do
  [ -x "$prefix/$f" ] || fail "$f is not executable"
done
[ ! -e "$prefix/bin/dalibra-standin" ] && pass "the development server is not installed" || fail "bin/dalibra-standin installed"

desktop=$prefix/share/applications/$id.desktop
for line in "Name=Folianne" "GenericName=IIIF Document Reader" "Exec=folianne %U" "Icon=$id" "Terminal=false"; do
  grep -qxF "$line" "$desktop" || fail "desktop entry lacks \"$line\""
done
mime=$(sed -n 's/^MimeType=//p' "$desktop")
case ";$mime" in *";application/json;"*) ;; *) fail "desktop entry's MimeType lacks application/json" ;; esac
case ";$mime" in *";application/ld+json;"*) ;; *) fail "desktop entry's MimeType lacks application/ld+json" ;; esac

# The PNG's header: signature, then IHDR width and height (big-endian).
png=$prefix/share/icons/hicolor/256x256/apps/$id.png
header=$(od -An -tx1 -N24 "$png" | tr -d ' \n')
[ "${header:0:16}" = 89504e470d0a1a0a ] && [ "${header:32:16}" = 0000010000000100 ] \
  && pass "icon is a 256 x 256 PNG" || fail "icon is not a 256 x 256 PNG ($header)"
grep -q "<svg" "$prefix/share/icons/hicolor/scalable/apps/$id.svg" || fail "scalable icon is not SVG"

metainfo=$prefix/share/metainfo/$id.metainfo.xml
for text in "<id>$id</id>" "<metadata_license>CC0-1.0</metadata_license>" \
            "<launchable type=\"desktop-id\">$id.desktop</launchable>" "<release version=\""; do
  grep -qF "$text" "$metainfo" || fail "AppStream data lacks $text"
done
grep -q "@[A-Z_]*@" "$metainfo" && fail "AppStream data has unreplaced @VARIABLES@"

# --- 2. the Debian package ------------------------------------------------------
# A copy of the build's CPack configuration whose only change is how the files
# are staged: by the build's own install rules, without the preinstall target
# (which would first build every target of the project).
pkg=$tmp/package
mkdir -p "$pkg"
[ -f "$build/CPackConfig.cmake" ] || { fail "no CPackConfig.cmake in $build"; exit 1; }
cp "$build/CPackConfig.cmake" "$pkg/CPackConfig.cmake"
cat >"$pkg/stage.cmake" <<EOF
set(CMAKE_INSTALL_PREFIX "\${CPACK_PACKAGING_INSTALL_PREFIX}")
set(CMAKE_INSTALL_DO_STRIP "\${CPACK_STRIP_FILES}")
include("$build/cmake_install.cmake")
EOF
cat >>"$pkg/CPackConfig.cmake" <<EOF
set(CPACK_INSTALL_CMAKE_PROJECTS "")
set(CPACK_INSTALL_SCRIPTS "$pkg/stage.cmake")
EOF
(cd "$pkg" && "$cpack" --config "$pkg/CPackConfig.cmake" -G DEB -B "$pkg/out") >"$tmp/cpack.log" 2>&1 \
  || { cat "$tmp/cpack.log"; fail "cpack -G DEB"; exit 1; }
debs=("$pkg"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { cat "$tmp/cpack.log"; fail "cpack made no single .deb"; exit 1; }
deb=${debs[0]}
pass "package $(basename "$deb")"

dpkg-deb -c "$deb" | awk '{print $NF}' >"$tmp/contents"
for f in "${files[@]}"; do
  grep -qxF "./usr/$f" "$tmp/contents" && pass "package has /usr/$f" || fail "package lacks /usr/$f"
done
grep -q "dalibra-standin" "$tmp/contents" && fail "package holds the development server"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libqt6xml6; do
  case ", $depends," in *", $lib "* | *", $lib,"*) ;; *) fail "Depends lacks $lib" ;; esac
done
[ "$(dpkg-deb -f "$deb" Section)" = graphics ] || fail "Section is not graphics"
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no Maintainer"

root=$tmp/root
dpkg-deb -x "$deb" "$root"
if out=$(env -u LD_LIBRARY_PATH "$root/usr/bin/folianne-validate" --help 2>&1) && grep -q "^Usage: folianne-validate" <<<"$out"; then
  pass "folianne-validate --help runs from the unpacked package"
else
  echo "$out"; fail "folianne-validate --help from the unpacked package"
fi
cmp -s "$root/usr/share/folianne/Folianne.cfg" "$prefix/share/folianne/Folianne.cfg" || fail "packaged Folianne.cfg differs"

# --- 3. the desktop entry and AppStream validators ------------------------------
if command -v desktop-file-validate >/dev/null 2>&1; then
  desktop-file-validate "$root/usr/share/applications/$id.desktop" && pass "desktop-file-validate" || fail "desktop-file-validate"
else
  echo "skip: desktop-file-validate is not installed"
fi
if command -v appstreamcli >/dev/null 2>&1; then
  appstreamcli validate --no-net "$root/usr/share/metainfo/$id.metainfo.xml" && pass "appstreamcli validate" || fail "appstreamcli validate"
else
  echo "skip: appstreamcli is not installed"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "install: all checks passed"
