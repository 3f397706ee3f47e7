#!/usr/bin/env bash
# The Debian package: cpack makes one .deb of the build, with the installed
# files, the project's version and the Qt 6 widgets library among its
# dependencies, a changelog whose latest entry is that version, and the
# packaged programs run from an unpacked copy with no display. lintian finds
# nothing to warn about, and hardening-check finds both programs hardened
# when the build is one that is hardened (HARDENED: ON for Release and
# RelWithDebInfo builds without sanitizers; otherwise lintian's hardening
# tags are left out). Without lintian or hardening-check (scripts/install-deps
# --package) the rest is checked and the test then counts as skipped.
#   package_test.sh CPACK BUILD_DIR VERSION HARDENED
set -euo pipefail
cpack=$1 build=$2 version=$3 hardened=$4

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
skipped=()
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
for path in usr/bin/zentor2 usr/bin/ostrel usr/bin/dozor \
            usr/share/applications/zentor2.desktop usr/share/applications/ostrel.desktop \
            usr/share/applications/dozor.desktop usr/share/icons/hicolor/scalable/apps/dozor.svg \
            usr/share/icons/hicolor/scalable/apps/zentor2.svg usr/share/icons/hicolor/scalable/apps/ostrel.svg \
            usr/share/icons/hicolor/48x48/apps/zentor2.png usr/share/icons/hicolor/48x48/apps/ostrel.png \
            usr/share/icons/hicolor/48x48/apps/dozor.png usr/share/man/man1/dozor.1.gz \
            usr/share/man/man1/zentor2.1.gz usr/share/man/man1/ostrel.1.gz \
            usr/share/doc/scooter-bench-tools/README.md usr/share/doc/scooter-bench-tools/copyright \
            usr/share/doc/scooter-bench-tools/changelog.gz; do
  grep -qx "\./$path" <<<"$contents" || fail "the package lacks /$path"
done
# Nothing but the programs and their files: no test, benchmark or library.
extra=$(grep -v -e '/$' -e '^\./usr/bin/\(zentor2\|ostrel\|dozor\)$' -e '^\./usr/share/' <<<"$contents" || true)
[ -z "$extra" ] || fail "unexpected files in the package: $extra"

dpkg-deb -x "$deb" "$work/root"
for program in zentor2 ostrel dozor; do
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$work/root/usr/bin/$program" --version 2>&1) ||
    fail "packaged $program --version failed: $out"
  grep -qx "[A-Za-z0-9]* $version" <<<"$out" || fail "packaged $program --version printed '$out'"
done

# A version raised without a changelog entry for it.
changelog=$work/root/usr/share/doc/scooter-bench-tools/changelog.gz
if [ -f "$changelog" ]; then
  logged=$(zcat "$changelog" | dpkg-parsechangelog -l - -S Version 2>&1) || fail "the changelog does not parse: $logged"
  [ "$logged" = "$version" ] || fail "the changelog's latest entry is $logged, the package $version (data/debian/changelog)"
fi

# Every warning and error lintian has; its hardening tags only where the
# build is hardened.
if command -v lintian >/dev/null; then
  # --fail-on none: a non-zero status then means lintian could not judge.
  if report=$(lintian --fail-on none --tag-display-limit 0 "$deb" 2>"$work/lintian.err"); then
    tags=$(grep -E '^[EW]: ' <<<"$report" || true)
    [ "$hardened" = ON ] || tags=$(grep -v -E '^[EW]: [^ ]+: hardening-' <<<"$tags" || true)
    [ -z "$tags" ] || fail "lintian:"$'\n'"$tags"
  else
    fail "lintian could not check the package: $(cat "$work/lintian.err")"
  fi
else
  skipped+=("lintian is missing (scripts/install-deps --package installs it)")
fi

if [ "$hardened" != ON ]; then
  echo "hardening not checked: only Release and RelWithDebInfo builds without sanitizers are hardened"
elif command -v hardening-check >/dev/null; then
  # Control-flow protection cannot be had here: Debian 12's C start files
  # (crt1.o, crti.o) carry no CET marking, so no program linked with them has
  # it, whatever it is compiled with.
  for program in zentor2 ostrel dozor; do
    out=$(hardening-check --nocfprotection "$work/root/usr/bin/$program" 2>&1) || fail "hardening-check:"$'\n'"$out"
  done
else
  skipped+=("hardening-check is missing (scripts/install-deps --package installs devscripts)")
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
if [ ${#skipped[@]} -ne 0 ]; then
  printf 'SKIPPED: %s\n' "${skipped[@]}"
  exit 77
fi
echo "package $(basename "$deb") checked"
