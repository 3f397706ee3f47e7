#!/usr/bin/env bash
# `cmake --install` into a scratch prefix: every file a desktop expects is
# there, the desktop entries pass desktop-file-validate, the manual pages
# render without a warning and name every option the programs accept, and
# the installed programs run.
#   install_test.sh CMAKE BUILD_DIR VERSION
set -euo pipefail
cmake=$1 build=$2 version=$3

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
need() { command -v "$1" >/dev/null || { echo "FAIL: $1 is missing (scripts/install-deps installs $2)"; exit 1; }; }
need desktop-file-validate desktop-file-utils
need man man-db
need file file

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null

declare -A title=([zentor2]=Zentor2 [ostrel]=Ostrel [dozor]=Dozor)
# Dozor ends with no capture, so it has no status 5.
declare -A statuses=([zentor2]="0 1 2 3 4 5 6 7" [ostrel]="0 1 2 3 4 5 6 7" [dozor]="0 1 2 3 4 6 7")

for program in zentor2 ostrel dozor; do
  exe=$prefix/bin/$program
  [ -x "$exe" ] || fail "$exe is not an executable"
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$exe" --version 2>&1) || fail "$program --version: $out"
  [ "$out" = "${title[$program]} $version" ] || fail "$program --version printed '$out'"

  entry=$prefix/share/applications/$program.desktop
  if [ -f "$entry" ]; then
    # Hints and warnings count too: a clean entry prints nothing.
    report=$(desktop-file-validate "$entry" 2>&1) || true
    [ -z "$report" ] || fail "desktop-file-validate $entry: $report"
    for key in 'Name' 'Name\[ru\]' 'Comment' 'Comment\[ru\]'; do
      grep -q "^$key=." "$entry" || fail "$entry has no $key"
    done
    grep -qx "Exec=$program" "$entry" || fail "$entry does not run $program"
    grep -qx "Icon=$program" "$entry" || fail "$entry does not show the $program icon"
  else
    fail "no $entry"
  fi

  icons=$prefix/share/icons/hicolor
  [ -s "$icons/scalable/apps/$program.svg" ] || fail "no scalable $program icon"
  for size in 48 256; do
    png=$icons/${size}x$size/apps/$program.png
    file -b "$png" 2>/dev/null | grep -q "PNG image data, $size x $size," || fail "$png is not a ${size}x$size PNG"
  done

  page=$prefix/share/man/man1/$program.1.gz
  if [ -f "$page" ]; then
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man --warnings $page: $warnings"
    text=$(MANWIDTH=80 man -l "$page" 2>/dev/null)
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS 'EXIT STATUS' FILES; do
      grep -qx "$section" <<<"$text" || fail "$page has no $section section"
    done
    # Every option either mode prints in its --help is described.
    options=$( { "$exe" --help; "$exe" --headless --help; } 2>/dev/null | grep -o -- '--[a-z][a-z0-9-]*' | sort -u)
    [ -n "$options" ] || fail "$program printed no options"
    for option in $options; do
      grep -q -- "$option\b" <<<"$text" || fail "$page does not describe $option"
    done
    for status in ${statuses[$program]}; do
      grep -q "^       $status  " <<<"$text" || fail "$page does not explain exit status $status"
    done
  else
    fail "no $page"
  fi
done

[ -s "$prefix/share/doc/scooter-bench-tools/README.md" ] || fail "no README under share/doc"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "installed tree checked"
