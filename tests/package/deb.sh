#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the Debian package from the build with CPack into a temporary folder, without installing
# it: the file is orlune_1.0.0_<arch>.deb, its dependencies name the linked libraries and the
# Chinese font, it recommends Qt's translations, lintian finds no error, and the program unpacked
# with dpkg-deb starts and draws its buttons from the icons beside it (once pressed, the repeat
# button differs from that of the same program without its img/ folder).
# Usage: deb.sh CPACK BUILD-DIR QT-MAJOR (run under scripts/with-xvfb.sh)
set -eu
cpack=$1
build=$2
qt=$3
for tool in dpkg-deb dpkg-shlibdeps lintian xdotool import compare; do
    command -v $tool >/dev/null 2>&1 || { echo "SKIP: $tool not installed"; exit 77; }
done
. "$(dirname "$0")/../e2e-common.sh"
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); } # every failure is told before the end

"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; echo "FAIL: cpack"; exit 1; }
deb=$work/out/orlune_1.0.0_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { ls "$work/out"; echo "FAIL: no $(basename "$deb")"; exit 1; }
echo "made $(basename "$deb")"

# Dependencies: worked out from the linked libraries, plus the font.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for want in fonts-wqy-microhei libavcodec libavformat libswscale libswresample libsdl2 "libqt${qt}widgets" libc6; do
    case "$depends" in *"$want"*) ;; *) fail "Depends lacks $want" ;; esac
done
[ "$qt" -lt 6 ] || case "$depends" in *qt6-qpa-plugins*) ;; *) fail "Depends lacks qt6-qpa-plugins" ;; esac
[ "$(dpkg-deb -f "$deb" Version)" = 1.0.0 ] || fail "Version $(dpkg-deb -f "$deb" Version)"
# Qt's own translations, without which its dialogs fall back to English.
translations=qttranslations5-l10n
[ "$qt" -lt 6 ] || translations=qt6-translations-l10n
[ "$(dpkg-deb -f "$deb" Recommends)" = "$translations" ] ||
    fail "Recommends is '$(dpkg-deb -f "$deb" Recommends)', not $translations"

# lintian: no errors and no warnings (its informational and pedantic notes are printed).
lintian --no-cfg -I --pedantic "$deb" >"$work/lintian.log" 2>&1 || true
grep -v '^running with root privileges' "$work/lintian.log" || true
if grep -q '^[EW]: ' "$work/lintian.log"; then fail "lintian reports errors or warnings"; fi

# The tree: the program with its images, the desktop files, stripped.
root=$work/root
dpkg-deb -x "$deb" "$root"
app=$root/usr/lib/orlune
for f in usr/share/applications/io.github.orlune.Orlune.desktop \
         usr/share/metainfo/io.github.orlune.Orlune.metainfo.xml \
         usr/share/icons/hicolor/256x256/apps/io.github.orlune.Orlune.png \
         usr/share/icons/hicolor/scalable/apps/io.github.orlune.Orlune.svg \
         usr/share/man/man1/Orlune.1.gz usr/share/doc/orlune/copyright usr/share/doc/orlune/changelog.gz \
         usr/lib/orlune/img/play.png; do
    [ -f "$root/$f" ] || fail "the package lacks /$f"
done
[ "$(readlink -f "$root/usr/bin/Orlune")" = "$(readlink -f "$app/Orlune")" ] || fail "/usr/bin/Orlune does not reach the program"
case $(file -b "$app/Orlune" 2>/dev/null || echo unknown) in *"not stripped"*) fail "the program is not stripped" ;; esac
[ $fails -eq 0 ] || exit 1

# Starts the unpacked program through its link in usr/bin and takes a picture of its window.
shoot() {
    mkdir -p "$work/cwd"
    (cd "$work/cwd" && exec env QT_FONT_DPI=96 QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=dummy \
        "$root/usr/bin/Orlune" >"$work/run.log" 2>&1) &
    pid=$!
    id=""
    i=0
    while [ $i -lt 300 ] && [ -z "$id" ]; do
        kill -0 "$pid" 2>/dev/null || { cat "$work/run.log"; echo "FAIL: the unpacked program exited at start"; exit 1; }
        id=$(xdotool search --onlyvisible --name '^Orlune$' 2>/dev/null | head -n 1 || true)
        sleep 0.1
        i=$((i + 1))
    done
    [ -n "$id" ] || { cat "$work/run.log"; echo "FAIL: no window from the unpacked program"; exit 1; }
    sleep 1 # first paint
    # The form's buttons start with the bundled images; the repeat button takes its next one from
    # img/ once pressed (its place from the form's fixed layout at 96 dpi).
    eval "$(xdotool getwindowgeometry --shell "$id")" # X, Y, WIDTH, HEIGHT
    xdotool mousemove --sync $((X + WIDTH - 527)) $((Y + HEIGHT - 32)) click 1
    xdotool mousemove --sync $((X + 10)) $((Y + 10))
    sleep 0.5
    import -window "$id" "$work/$1.png"
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    pid=""
    # the next window must not be taken for this one
    i=0
    while [ $i -lt 50 ] && xdotool search --onlyvisible --name '^Orlune$' >/dev/null 2>&1; do sleep 0.1; i=$((i + 1)); done
}
shoot with-icons
mv "$app/img" "$app/img.away"
shoot without-icons
mv "$app/img.away" "$app/img"
differ=$(compare -metric AE "$work/with-icons.png" "$work/without-icons.png" null: 2>&1 || true)
echo "pixels that the icons change: $differ"
case $differ in
    ''|0|*[!0-9]*) fail "the unpacked program looks the same without its icons: it does not find them" ;;
esac
[ $fails -eq 0 ] || exit 1
echo "PASS: package made, lintian clean, unpacked program starts with its icons"
