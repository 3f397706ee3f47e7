#!/usr/bin/env bash
# The Debian package: cpack makes one .deb of the build, with the installed
# files, the project's version and the Qt 6 widgets library among its
# dependencies, and the packaged programs run from an unpacked copy with no
# display.
#   package_test.sh CPACK BUILD_DIR VERSION
set -euo pipefail
cpack=$1 build=$2 version=$3

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
command -v dpkg-shlibdeps >/dev/null || { echo "FAIL: dpkg-shlibdeps is missing (scripts/install-deps installs dpkg-dev)"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The package and CPack's staging go to the scratch folder, so a run leaves
# the build folder as it was.
(cd "$build" && "$cpack" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: expected one .deb, got: ${debs[*]}"; exit 1; }
deb=${debs[0]}

[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version $(dpkg-deb -f "$deb" Version), not $version"
depends=$(dpkg-deb -f "$deb" Depends)
grep -Eq '(^|, )libqt6widgets6( |,|$)' <<<"$depends" || fail "Depends lacks libqt6widgets6: $depends"
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no Maintainer"

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in usr/bin/zentor2 usr/bin/ostrel \
            usr/share/applications/zentor2.desktop usr/share/applications/ostrel.desktop \
            usr/share/icons/hicolor/scalable/apps/zentor2.svg usr/share/icons/hicolor/scalable/apps/ostrel.svg \
            usr/share/icons/hicolor/48x48/apps/zentor2.png usr/share/icons/hicolor/48x48/apps/ostrel.png \
            usr/share/man/man1/zentor2.1 usr/share/man/man1/ostrel.1 \
            usr/share/doc/scooter-bench-tools/README.md; do
  grep -qx "\./$path" <<<"$contents" || fail "the package lacks /$path"
done
# Nothing but the programs and their files: no test, benchmark or library.
extra=$(grep -v -e '/$' -e '^\./usr/bin/\(zentor2\|ostrel\)$' -e '^\./usr/share/' <<<"$contents" || true)
[ -z "$extra" ] || fail "unexpected files in the package: $extra"

dpkg-deb -x "$deb" "$work/root"
for program in zentor2 ostrel; do
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$work/root/usr/bin/$program" --version 2>&1) ||
    fail "packaged $program --version failed: $out"
  grep -qx "[A-Za-z0-9]* $version" <<<"$out" || fail "packaged $program --version printed '$out'"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "package $(basename "$deb") checked"
