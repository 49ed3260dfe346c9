#!/usr/bin/env bash
# Installs the build into a private prefix and checks what landed there: the
# exact list of files, the desktop entry, the AppStream metainfo, the manual
# page, the icon sizes, and that the scalable icon draws the same picture as
# the window icon.
#   check-install.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

expected="bin/ferrovox
share/Thunar/sendto/ferrovox.desktop
share/applications/ferrovox.desktop
share/kio/servicemenus/ferrovox-upload.desktop
share/bash-completion/completions/ferrovox
share/icons/hicolor/128x128/apps/ferrovox.png
share/icons/hicolor/16x16/apps/ferrovox.png
share/icons/hicolor/22x22/apps/ferrovox.png
share/icons/hicolor/24x24/apps/ferrovox.png
share/icons/hicolor/256x256/apps/ferrovox.png
share/icons/hicolor/32x32/apps/ferrovox.png
share/icons/hicolor/48x48/apps/ferrovox.png
share/icons/hicolor/512x512/apps/ferrovox.png
share/icons/hicolor/64x64/apps/ferrovox.png
share/icons/hicolor/scalable/apps/ferrovox.svg
share/locale/en/LC_MESSAGES/ferrovox.mo
share/man/man1/ferrovox.1
share/mime/packages/ferrovox.xml
share/metainfo/org.ferrovox.Ferrovox.metainfo.xml"
actual=$(cd "$prefix" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
expected=$(printf '%s\n' "$expected" | LC_ALL=C sort)
[ "$actual" = "$expected" ] || fail "installed files differ:
$(diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual"))"

desktop-file-validate "$prefix/share/applications/ferrovox.desktop" || fail "desktop entry"
desktop-file-validate "$prefix/share/Thunar/sendto/ferrovox.desktop" || fail "Thunar's Send To entry"
# "Open with": the entry takes the files, and offers itself for the common
# kinds of file and for custom uploader files.
entry="$prefix/share/applications/ferrovox.desktop"
grep -qx 'Exec=ferrovox %F' "$entry" || fail "desktop entry does not take files"
grep -qx 'Exec=ferrovox %F' "$prefix/share/Thunar/sendto/ferrovox.desktop" || fail "Send To does not take files"
mimes=$(sed -n 's/^MimeType=//p' "$entry")
for type in image/png image/jpeg video/mp4 audio/mpeg text/plain application/pdf application/zip \
            application/x-7z-compressed application/octet-stream application/x-sxcu; do
  case ";$mimes" in *";$type;"*) ;; *) fail "desktop entry lacks MimeType $type" ;; esac
done
# KDE's service menu (not a freedesktop Application entry, so read by hand).
menu="$prefix/share/kio/servicemenus/ferrovox-upload.desktop"
grep -qx 'Type=Service' "$menu" || fail "service menu type"
grep -qx 'MimeType=all/allfiles;' "$menu" || fail "service menu is not for every file"
action=$(sed -n 's/^Actions=\([^;]*\);$/\1/p' "$menu")
[ -n "$action" ] || fail "service menu has no action"
sed -n "/^\[Desktop Action $action\]/,/^\[/p" "$menu" | grep -qx 'Name=Выгрузить через Ferrovox' \
  || fail "service menu action name"
sed -n "/^\[Desktop Action $action\]/,/^\[/p" "$menu" | grep -qx 'Exec=ferrovox %F' || fail "service menu Exec"
# The shared MIME database built from the installed package knows *.sxcu.
update-mime-database "$prefix/share/mime" || fail "MIME package"
grep -q 'application/x-sxcu:\*\.sxcu' "$prefix/share/mime/globs2" || fail "no *.sxcu in the MIME database"
# The English catalogue: a valid one that translates the window's texts.
catalogue=$(msgunfmt "$prefix/share/locale/en/LC_MESSAGES/ferrovox.mo" 2>/dev/null) || fail "English catalogue unreadable"
printf '%s\n' "$catalogue" | grep -qx 'msgstr "Uploads"' || fail "English catalogue"
appstreamcli validate --no-net "$prefix/share/metainfo/org.ferrovox.Ferrovox.metainfo.xml" \
  || fail "metainfo"
# The metainfo launches the desktop entry that is installed beside it.
grep -q '<launchable type="desktop-id">ferrovox.desktop</launchable>' \
  "$prefix/share/metainfo/org.ferrovox.Ferrovox.metainfo.xml" || fail "launchable"

warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/ferrovox.1" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man page warnings: $warnings"
LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$prefix/share/man/man1/ferrovox.1" 2>/dev/null | grep -q 'cmd-camera' \
  || fail "man page does not render its command texts"

LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$prefix/share/man/man1/ferrovox.1" 2>/dev/null | grep -q 'ferrovox upload' \
  || fail "man page does not show the commands"

# The completion offers the commands, and a command's own options.
completion() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _ferrovox; printf "%s\n" "${COMPREPLY[@]}"' \
    _ "$prefix/share/bash-completion/completions/ferrovox" "$@"
}
[ "$(completion ferrovox h | tr '\n' ' ')" = "history " ] || fail "completion of commands"
[ "$(completion ferrovox upload --q | tr '\n' ' ')" = "--quiet " ] || fail "completion of upload's options"
[ "$(completion ferrovox screenshot --r | tr '\n' ' ')" = "--region " ] || fail "completion of screenshot's options"
[ "$(completion ferrovox history --q | tr '\n' ' ')" = "--qr " ] || fail "completion of history's options"
LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$prefix/share/man/man1/ferrovox.1" 2>/dev/null | grep -q 'ferrovox screenshot' \
  || fail "man page does not show the screenshot command"
[ "$(completion ferrovox -q up | tr '\n' ' ')" = "upload " ] || fail "completion of a command after -q"
# Destinations come from the installed program, quoted for the shell; a file
# name with a space stays one word.
mkdir "$prefix/home" "$prefix/files"
{ printf '\xff\xfe'; printf '%s\n' '<?xml version="1.0" encoding="utf-16"?>' '<servers version="1.0">' \
    '<server><name>Мой сервер</name><ftp>ftp.example</ftp><user>u</user><password>p</password>' \
    '<websrv>http://example</websrv><port>21</port></server>' '</servers>' | iconv -f UTF-8 -t UTF-16LE; } \
  >"$prefix/home/servers.xml"
: >"$prefix/files/a b.txt"
destinations() {
  PATH="$prefix/bin:$PATH" FERROVOX_HOME="$prefix/home" LC_ALL=C.UTF-8 completion "$@"
}
[ "$(destinations ferrovox upload --to М)" = 'Мой\ сервер' ] || fail "completion of a destination with a space: $(destinations ferrovox upload --to М)"
[ "$(destinations ferrovox upload --to 'Мой\ с')" = 'Мой\ сервер' ] || fail "completion of a quoted destination"
[ "$(destinations ferrovox upload --im --to Tes)" = 'Tessarin' ] || fail "completion of a built-in destination"
[ "$(cd "$prefix/files" && completion ferrovox upload a)" = 'a b.txt' ] || fail "completion of a file name with a space"

for size in 16 22 24 32 48 64 128 256 512; do
  got=$(identify -format '%wx%h' "$prefix/share/icons/hicolor/${size}x${size}/apps/ferrovox.png")
  [ "$got" = "${size}x${size}" ] || fail "icon ${size}: ${got}"
done
# The 64-pixel icon is the window icon itself.
cmp -s "$prefix/share/icons/hicolor/64x64/apps/ferrovox.png" "$source/resources/png/101.png" \
  || fail "64x64 icon is not picture 101"

# The SVG, drawn at 64 and at 256 pixels, matches the rendered PNGs of the
# same size within a small error (anti-aliasing differs, shapes must not).
for size in 64 256; do
  rsvg-convert -w "$size" -h "$size" "$prefix/share/icons/hicolor/scalable/apps/ferrovox.svg" \
    -o "$prefix/svg.png"
  # compare exits 1 when the images differ at all; the figure is what counts.
  figure=$(compare -metric RMSE "$prefix/svg.png" \
    "$prefix/share/icons/hicolor/${size}x${size}/apps/ferrovox.png" null: 2>&1 || true)
  rmse=$(printf '%s' "$figure" | sed 's/.*(\(.*\))/\1/')
  awk -v e="$rmse" 'BEGIN { exit !(e < 0.02) }' || fail "SVG at ${size} differs from the PNG (RMSE ${rmse})"
done
echo "installed tree OK"
