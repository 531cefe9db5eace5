#!/bin/bash
# Builds the libraries the Windows program needs (Qt 5.15 qtbase, FFmpeg 5.1, SDL2 2.26) for
# x86_64-w64-mingw32 from Debian's own source packages, once, into a cache folder named by their
# versions: ~/.cache/orlune/mingw-qt<v>-ffmpeg<v>-sdl<v>. A finished cache is reused as it is.
#
#   scripts/windows/build-deps.sh          build (or find) the cache; its path is the last line
#   ORLUNE_DEPS_JOBS=N                     parallel jobs (default: the number of cores)
#
# The sources come from `apt-get source` through a private apt configuration (its own deb-src
# list, package lists and cache in a temporary folder); the machine's apt settings stay as they are.
# Each library is marked done in the cache when it is installed, so an interrupted run resumes with
# the next one. Needs: g++-mingw-w64-x86-64-posix, libz-mingw-w64-dev, dpkg-dev, make, perl, python3
# (scripts/windows/install-tools.sh installs them).
set -euo pipefail

CACHE_ROOT=${ORLUNE_CACHE_ROOT:-$HOME/.cache/orlune}
JOBS=${ORLUNE_DEPS_JOBS:-$(nproc)}
HOST=x86_64-w64-mingw32
log() { printf '[%(%H:%M:%S)T] %s\n' -1 "$*" >&2; }

# A finished cache for the same major versions is used without going to the network.
for done in "$CACHE_ROOT"/mingw-qt5.15.*-ffmpeg5.1.*-sdl2.26.*/.complete; do
    if [[ -f $done ]]; then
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
    for pkg in qtbase-opensource-src ffmpeg libsdl2; do
        (cd "$SRC" && apt-get "${opts[@]}" -qq source "$pkg" >/dev/null)
    done
}

src_dir() { # newest unpacked source folder of a package
    find "$SRC" -maxdepth 1 -type d -name "$1-[0-9]*" | sort -V | tail -n1
}

if [[ -z $(src_dir qtbase-opensource-src) || -z $(src_dir ffmpeg) || -z $(src_dir libsdl2) ]]; then
    fetch_sources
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
log "Qt $QT_V, FFmpeg $FF_V, SDL2 $SDL_V -> $PREFIX ($JOBS jobs)"
START=$SECONDS

stage() { # name: runs build_<name> unless already done
    if [[ -f $PREFIX/.done-$1 ]]; then
        log "$1: already built"
        return
    fi
    local t0=$SECONDS
    log "$1: building"
    "build_$1"
    touch "$PREFIX/.done-$1"
    log "$1: done in $(((SECONDS - t0) / 60)) min $(((SECONDS - t0) % 60)) s"
}

build_sdl2() {
    rm -rf "$BUILD/sdl2" && mkdir -p "$BUILD/sdl2"
    cd "$BUILD/sdl2"
    # Audio is what the player uses SDL for; the disk driver writes what would be played to a file.
    CFLAGS=-O2 "$SDL_SRC/configure" --host=$HOST --prefix="$PREFIX" --enable-shared --disable-static \
        --enable-audio --enable-diskaudio --enable-dummyaudio --disable-video-opengl \
        --disable-video-opengles --disable-video-vulkan --disable-render-d3d --disable-haptic \
        --disable-hidapi --disable-joystick --disable-sensor >configure.log 2>&1
    make -j"$JOBS" >make.log 2>&1
    make install >install.log 2>&1
}

build_ffmpeg() {
    rm -rf "$BUILD/ffmpeg" && mkdir -p "$BUILD/ffmpeg"
    cd "$BUILD/ffmpeg"
    local asm=--disable-x86asm
    command -v nasm >/dev/null && asm=
    # Every decoder, demuxer, parser and bitstream filter (zlib for PNG pictures, such as covers,
    # and compressed Matroska tracks); no programs, encoders, muxers, devices, filters or network
    # protocols.
    "$FF_SRC/configure" --prefix="$PREFIX" --enable-cross-compile --cross-prefix=$HOST- \
        --arch=x86_64 --target-os=mingw32 --pkg-config=pkg-config --enable-shared --disable-static \
        --disable-programs --disable-doc --disable-debug --disable-network --disable-encoders \
        --disable-muxers --disable-devices --disable-avdevice --disable-filters --disable-avfilter \
        --disable-postproc --disable-hwaccels --disable-mediafoundation --disable-schannel \
        --disable-protocols --enable-protocol=file,pipe --enable-zlib $asm >configure.log 2>&1
    make -j"$JOBS" >make.log 2>&1
    make install >install.log 2>&1
}

build_qt() {
    rm -rf "$BUILD/qtbase" && mkdir -p "$BUILD/qtbase"
    cd "$BUILD/qtbase"
    # Core, Gui, Widgets, Network and Test with the windows platform plugin, the windowsvista style
    # and the ico image format; no OpenGL (Widgets paints with the raster engine), D-Bus or SQL.
    "$QT_SRC/configure" -prefix "$PREFIX" -xplatform win32-g++ -device-option CROSS_COMPILE=$HOST- \
        -release -shared -opensource -confirm-license -nomake examples -nomake tests -silent \
        -no-opengl -no-dbus -no-icu -no-fontconfig -no-freetype -no-openssl -no-gif -no-libjpeg \
        -qt-zlib -qt-libpng -qt-pcre -qt-harfbuzz -no-feature-sql -no-feature-concurrent \
        -no-feature-xml -no-feature-printer >configure.log 2>&1
    make -j"$JOBS" >make.log 2>&1
    make install >install.log 2>&1
}

# The three side by side: their configure steps run one test at a time, so together they keep
# the cores busier than one after the other.
declare -A pids
for name in sdl2 ffmpeg qt; do
    stage "$name" &
    pids[$name]=$!
done
failed=0
for name in "${!pids[@]}"; do
    if ! wait "${pids[$name]}"; then
        log "$name failed: see the logs in $BUILD/${name/qt/qtbase}"
        failed=1
    fi
done
[[ $failed -eq 0 ]] || exit 1
touch "$PREFIX/.complete"
log "all built in $(((SECONDS - START) / 60)) min; cache size $(du -sh "$PREFIX" | cut -f1)"
echo "$PREFIX"
