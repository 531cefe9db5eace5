#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the libraries the Windows program needs (Qt 5.15 qtbase, FFmpeg 5.1, SDL2 2.26, and for
# subtitles libass with FreeType, FriBidi and HarfBuzz, and uchardet) for x86_64-w64-mingw32 from
# Debian's own source packages, once, into a cache folder named by the versions of the first three:
# ~/.cache/orlune/mingw-qt<v>-ffmpeg<v>-sdl<v>. A finished cache is reused as it is.
#
#   scripts/windows/build-deps.sh          build (or find) the cache; its path is the last line
#   ORLUNE_DEPS_JOBS=N                     parallel jobs per library (default: the number of cores)
#
# The sources come from `apt-get source` through a private apt configuration (its own deb-src
# list, package lists and cache in a temporary folder); the machine's apt settings stay as they are.
# Each library is marked done in the cache when it is installed, and an interrupted build goes on
# where it stopped, so a run that was cut short resumes. Needs: g++-mingw-w64-x86-64-posix,
# libz-mingw-w64-dev, nasm, dpkg-dev, make, meson, ninja-build, cmake, perl, python3
# (scripts/windows/install-tools.sh installs them).
set -euo pipefail

CACHE_ROOT=${ORLUNE_CACHE_ROOT:-$HOME/.cache/orlune}
JOBS=${ORLUNE_DEPS_JOBS:-$(nproc)}
HOST=x86_64-w64-mingw32
log() { printf '[%(%H:%M:%S)T] %s\n' -1 "$*" >&2; }

recipe() { # name: a fingerprint of how build_<name> builds its library
    declare -f "build_$1" | sha1sum | cut -d' ' -f1
}

stage() { # name: runs build_<name> unless built already by the same recipe
    local marker=$PREFIX/.done-$1
    if [[ -f $marker && $(<"$marker") == "$(recipe "$1")" ]]; then
        log "$1: already built"
        return
    fi
    local t0=$SECONDS
    [[ -f $marker ]] && log "$1: its recipe changed, building again" || log "$1: building"
    rm -f "$marker" "$PREFIX/.complete"
    "build_$1"
    recipe "$1" >"$marker"
    log "$1: done in $(((SECONDS - t0) / 60)) min $(((SECONDS - t0) % 60)) s"
}

# Each build goes on in its folder: configured once per configure command (kept in .configured),
# then made.
enter() {
    mkdir -p "$BUILD/$1"
    cd "$BUILD/$1"
}

configure_once() { # folder command...: in the folder, runs the configure command unless it ran
    enter "$1"
    shift
    if [[ ! -f .configured || $(<.configured) != "$*" ]]; then
        rm -f .configured
        "$@" >configure.log 2>&1
        printf '%s' "$*" >.configured
    fi
}

make_build() { # folder command...: configured once by the command, then made and installed
    configure_once "$@"
    # A run stopped by force can leave empty objects behind, which make takes as built.
    find . -name '*.o' -size 0 -delete
    make -j"$JOBS" >make.log 2>&1
    make install >install.log 2>&1
}

build_sdl2() {
    # Audio is what the player uses SDL for; the disk driver writes what would be played to a file.
    make_build sdl2 env CFLAGS=-O2 "$SDL_SRC/configure" --host=$HOST --prefix="$PREFIX" \
        --enable-shared --disable-static --enable-audio --enable-diskaudio --enable-dummyaudio \
        --disable-video-opengl --disable-video-opengles --disable-video-vulkan \
        --disable-render-d3d --disable-haptic --disable-hidapi --disable-joystick --disable-sensor
}

build_ffmpeg() {
    # With its assembly (nasm), as Debian's own FFmpeg: decoders and picture converters as fast,
    # and converting as they do on Linux.
    if ! command -v nasm >/dev/null; then
        echo "nasm is missing: apt-get install nasm" >&2
        return 1
    fi
    # Every decoder, demuxer, parser and bitstream filter (zlib for PNG pictures, such as covers,
    # and compressed Matroska tracks), and the audio filters that play at another speed; no
    # programs, encoders, muxers, devices, other filters or network protocols.
    make_build ffmpeg "$FF_SRC/configure" --prefix="$PREFIX" --enable-cross-compile \
        --cross-prefix=$HOST- --arch=x86_64 --target-os=mingw32 --pkg-config=pkg-config \
        --enable-shared --disable-static --disable-programs --disable-doc --disable-debug \
        --disable-network --disable-encoders --disable-muxers --disable-devices --disable-avdevice \
        --disable-filters --enable-filter=abuffer,abuffersink,aformat,aresample,atempo \
        --disable-postproc --disable-hwaccels \
        --disable-mediafoundation --disable-schannel --disable-protocols \
        --enable-protocol=file,pipe --enable-zlib
}

build_qt() {
    # Core, Gui, Widgets, Network and Test with the windows platform plugin, the windowsvista style
    # and the ico image format; no OpenGL (Widgets paints with the raster engine), D-Bus or SQL.
    # Debian's source leaves out the Wintab header (its licence forbids changes), so the windows
    # plugin is built without its tablet support; Qt itself keeps its tablet events.
    sed -i 's/^#\( *\)if QT_CONFIG(tabletevent)/#\1if 0 \/\/ no Wintab header/' \
        "$QT_SRC"/src/plugins/platforms/windows/*.cpp
    sed -i 's/^qtConfig(tabletevent) {/false { # no Wintab header/' \
        "$QT_SRC/src/plugins/platforms/windows/windows.pri"
    make_build qtbase "$QT_SRC/configure" -prefix "$PREFIX" -xplatform win32-g++ \
        -device-option CROSS_COMPILE=$HOST- -release -shared -opensource -confirm-license \
        -nomake examples -nomake tests -silent -no-opengl -no-dbus -no-icu -no-fontconfig \
        -no-freetype -no-openssl -no-gif -no-libjpeg -qt-zlib -qt-libpng -qt-pcre -qt-harfbuzz \
        -no-feature-sql -no-feature-concurrent -no-feature-xml -no-feature-printer
}

meson_build() { # folder source [options...]
    local dir=$1 src=$2
    shift 2
    configure_once "$dir" meson setup . "$src" --cross-file "$BUILD/meson-cross.txt" \
        --prefix "$PREFIX" --libdir lib --buildtype release --default-library shared "$@"
    ninja -j"$JOBS" >make.log 2>&1
    ninja install >install.log 2>&1
}

# Subtitles: libass draws them (FreeType, FriBidi and HarfBuzz under it, DirectWrite for the
# system's fonts); uchardet tells a subtitle file's encoding.
build_freetype() {
    meson_build freetype "$(src_dir freetype)" -Dbrotli=disabled -Dharfbuzz=disabled \
        -Dpng=disabled -Dzlib=disabled -Dtests=disabled
}

build_fribidi() {
    meson_build fribidi "$(src_dir fribidi)" -Ddocs=false
}

build_harfbuzz() {
    meson_build harfbuzz "$(src_dir harfbuzz)" -Dfreetype=enabled -Dglib=disabled \
        -Dgobject=disabled -Dcairo=disabled -Dchafa=disabled -Dicu=disabled -Dgraphite=disabled \
        -Dgdi=disabled -Ddirectwrite=disabled -Dtests=disabled -Dintrospection=disabled \
        -Ddocs=disabled -Dbenchmark=disabled
}

build_libass() {
    make_build libass "$(src_dir libass)/configure" --host=$HOST --prefix="$PREFIX" \
        --enable-shared --disable-static --disable-fontconfig --disable-libunibreak \
        --enable-directwrite
}

build_uchardet() {
    configure_once uchardet cmake -S "$(src_dir uchardet)" -B . \
        -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" -DORLUNE_MINGW_PREFIX="$PREFIX" \
        -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_BUILD_TYPE=Release -DBUILD_BINARY=OFF \
        -DBUILD_STATIC=OFF -DBUILD_SHARED_LIBS=ON -DCHECK_SSE2=OFF
    cmake --build . -j"$JOBS" >make.log 2>&1
    cmake --install . >install.log 2>&1
}

# A finished cache for the same major versions is used without going to the network.
# It is complete when every library in it was built by the recipe above.
all_recipes() { for name in sdl2 ffmpeg qt uchardet freetype fribidi harfbuzz libass; do recipe $name; done; }
for done in "$CACHE_ROOT"/mingw-qt5.15.*-ffmpeg5.1.*-sdl2.26.*/.complete; do
    if [[ -f $done && $(<"$done") == "$(all_recipes)" ]]; then
        log "cache present: ${done%/.complete}"
        echo "${done%/.complete}"
        exit 0
    fi
done

# The cross compiler with POSIX threads (std::thread), whatever the alternatives point at.
TOOLS=$CACHE_ROOT/mingw-tools
mkdir -p "$TOOLS"
for tool in gcc g++ cpp; do
    if ! command -v "$HOST-$tool-posix" >/dev/null; then
        echo "$HOST-$tool-posix is missing: apt-get install g++-mingw-w64-x86-64-posix" >&2
        exit 1
    fi
    ln -sf "$(command -v "$HOST-$tool-posix")" "$TOOLS/$HOST-$tool"
done
export PATH="$TOOLS:$PATH"

# Debian's mirror as this machine has it configured, for the deb-src lines.
mirror=$(grep -hsoE 'https?://[^ ]+/debian/?( |$)' /etc/apt/sources.list /etc/apt/sources.list.d/*.sources \
    /etc/apt/sources.list.d/*.list | head -n1 | tr -d ' ' || true)
mirror=${mirror:-http://deb.debian.org/debian}
mirror=${mirror%/}
SRC=$CACHE_ROOT/src
mkdir -p "$SRC"

fetch_sources() {
    local apt_dir
    apt_dir=$(mktemp -d)
    trap 'rm -rf "$apt_dir"' RETURN
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/parts"
    local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
    cat >"$apt_dir/sources.list" <<LIST
deb-src [signed-by=$keyring] $mirror bookworm main
deb-src [signed-by=$keyring] $mirror bookworm-updates main
deb-src [signed-by=$keyring] ${mirror%/debian}/debian-security bookworm-security main
LIST
    local opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/parts"
        -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o "APT::Sandbox::User=root")
    log "fetching the package lists from $mirror"
    apt-get "${opts[@]}" -qq update
    local pkg
    for pkg in "$@"; do
        # the release's own version when an update's source cannot be had
        (cd "$SRC" && { apt-get "${opts[@]}" -qq source "$pkg" >/dev/null 2>&1 ||
            apt-get "${opts[@]}" -qq source "$pkg/bookworm" >/dev/null; })
    done
}

src_dir() { # newest unpacked source folder of a package
    find "$SRC" -maxdepth 1 -type d -name "$1-[0-9]*" | sort -V | tail -n1
}

PACKAGES=(qtbase-opensource-src ffmpeg libsdl2 freetype fribidi harfbuzz libass uchardet)
missing=()
for pkg in "${PACKAGES[@]}"; do
    [[ -n $(src_dir "$pkg") ]] || missing+=("$pkg")
done
if [[ ${#missing[@]} -gt 0 ]]; then
    fetch_sources "${missing[@]}"
fi
QT_SRC=$(src_dir qtbase-opensource-src)
FF_SRC=$(src_dir ffmpeg)
SDL_SRC=$(src_dir libsdl2)
upstream() { local v=${1##*/}; v=${v#"$2"-}; echo "${v%%+*}"; }
QT_V=$(upstream "$QT_SRC" qtbase-opensource-src)
FF_V=$(upstream "$FF_SRC" ffmpeg)
SDL_V=$(upstream "$SDL_SRC" libsdl2)
PREFIX=$CACHE_ROOT/mingw-qt$QT_V-ffmpeg$FF_V-sdl$SDL_V
BUILD=$CACHE_ROOT/build-$HOST
mkdir -p "$PREFIX" "$BUILD"
# Every library finds the others in the prefix, and nothing of the build machine's.
export PKG_CONFIG_LIBDIR=$PREFIX/lib/pkgconfig PKG_CONFIG_PATH=
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
cat >"$BUILD/meson-cross.txt" <<CROSS
[binaries]
c = '$HOST-gcc'
cpp = '$HOST-g++'
ar = '$HOST-ar'
strip = '$HOST-strip'
windres = '$HOST-windres'
pkgconfig = 'pkg-config'

[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
CROSS
log "Qt $QT_V, FFmpeg $FF_V, SDL2 $SDL_V and the subtitle libraries -> $PREFIX ($JOBS jobs)"
START=$SECONDS

subtitles() {
    stage uchardet
    stage freetype
    stage fribidi
    stage harfbuzz
    stage libass
}

# Side by side: their configure steps run one test at a time, so together they keep the cores
# busier than one after the other.
declare -A pids
for name in sdl2 ffmpeg qt; do
    stage "$name" &
    pids[$name]=$!
done
subtitles &
pids[subtitles]=$!
failed=0
for name in "${!pids[@]}"; do
    if ! wait "${pids[$name]}"; then
        log "$name failed: see the logs in $BUILD"
        failed=1
    fi
done
[[ $failed -eq 0 ]] || exit 1
all_recipes >"$PREFIX/.complete"
log "all built in $(((SECONDS - START) / 60)) min; cache size $(du -sh "$PREFIX" | cut -f1)"
echo "$PREFIX"
