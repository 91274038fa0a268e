#!/usr/bin/env bash
# Builds the Debian package with CPack, unpacks it into an empty root with
# dpkg -x and runs the installed tool from there: --version, --check and --ocr
# on a fixture image, with the system's Tesseract data.
# Usage: package_test.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$1 source=$2 version=$3

work=$(mktemp -d /tmp/vesk-package-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "package test: $*" >&2; exit 1; }

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  fail "cpack failed"
fi
debs=("$work"/out/*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb in $work/out"
deb=${debs[0]}

# The control fields: name, version, and the run-time dependencies.
[ "$(dpkg-deb -f "$deb" Package)" = vesk-capture ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version $(dpkg-deb -f "$deb" Version), not $version"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for dep in 'tesseract-ocr-eng' 'libsqlite3-0' 'libtesseract[0-9]+' 'libicu[0-9]+' 'libatspi2\.0-0' 'libx11-6' 'libstdc\+\+6'; do
  grep -Eq "(^|, )$dep( |,|$)" <<<"$depends" || fail "Depends lacks $dep"
done

# Everything under /usr, where Debian puts a packaged program.
if dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '^\./usr/' | grep -v '^\./$'; then
  fail "files outside /usr"
fi

root="$work/root"
dpkg -x "$deb" "$root"
bin="$root/usr/bin/vesk-capture"
[ -x "$bin" ] || fail "no usr/bin/vesk-capture"
if ldd "$bin" | grep -q 'not found'; then
  ldd "$bin" >&2
  fail "unresolved libraries"
fi
man="$root/usr/share/man/man1/vesk-capture.1.gz"
[ -f "$man" ] || fail "no manual page"
zcat "$man" | grep -q "vesk-capture $version" || fail "the manual page does not carry the version"
[ -f "$root/usr/share/doc/vesk-capture/protocol.md" ] || fail "no protocol.md"
[ -f "$root/usr/share/doc/vesk-capture/protocol.schema.json" ] || fail "no protocol.schema.json"
# The KWin script the tool loads, and both copies of the GNOME Shell extension.
[ -f "$root/usr/share/vesk-capture/kwin/vesk-capture-focus.js" ] || fail "no KWin script"
# The desktop file that lets KWin hand window pictures to the installed binary.
entry="$root/usr/share/applications/vesk-capture.desktop"
[ -f "$entry" ] || fail "no vesk-capture.desktop"
grep -qx 'Exec=/usr/bin/vesk-capture' "$entry" || fail "vesk-capture.desktop does not name /usr/bin/vesk-capture"
grep -qx 'X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2' "$entry" || fail "vesk-capture.desktop lacks ScreenShot2"
for v in gnome-43 gnome-45; do
  [ -f "$root/usr/share/vesk-capture/gnome-shell-extension/$v/extension.js" ] || fail "no GNOME extension $v"
done

out=$("$bin" --version)
[ "$out" = "vesk-capture $version" ] || fail "--version printed '$out'"

out=$("$bin" --check </dev/null) || fail "--check failed"
[ "$(wc -l <<<"$out")" -eq 1 ] || fail "--check printed more than one line: $out"
grep -q '"t":"check"' <<<"$out" || fail "--check printed $out"

status=0
out=$(cd "$work" && "$bin" --ocr "$source/tests/fixtures/images/title.png" </dev/null) || status=$?
[ "$status" -eq 0 ] || fail "--ocr exited with $status: $out"
grep -q '"ok":true' <<<"$out" || fail "--ocr printed $out"
grep -q 'Invoice' <<<"$out" || fail "--ocr did not read the fixture: $out"

# The journal, beside the tool, with its manual page.
journal="$root/usr/bin/vesk-journal"
[ -x "$journal" ] || fail "no usr/bin/vesk-journal"
out=$("$journal" --version)
[ "$out" = "vesk-journal $version" ] || fail "vesk-journal --version printed '$out'"
[ -f "$root/usr/share/man/man1/vesk-journal.1.gz" ] || fail "no vesk-journal manual page"
[ -f "$root/usr/share/doc/vesk-capture/journal.md" ] || fail "no journal.md"

status=0
"$bin" --ocr "$work/missing.png" >"$work/ocr-missing" </dev/null || status=$?
[ "$status" -eq 1 ] || fail "--ocr on a missing file exited with $status"
echo "package test: $(basename "$deb") installs and runs"
