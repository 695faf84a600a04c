#!/usr/bin/env bash
# Cross-builds the Windows program (32-bit, static: one file) and its tests with MinGW-w64.
# Installs what is missing; builds a static Qt from Debian's own source and GoogleTest once
# into a cache outside the checkout ($TABELAS_WIN_CACHE, default ~/.cache/tabelas-irs-win),
# keyed by Qt's version, its configure flags and the toolchain; the build goes to
# build-windows/ ($TABELAS_WIN_BUILD), with the archive an operator gets
# (tabelas-irs-VERSION-windows.zip: the program, irs-load.exe and LEIA-ME.txt). Installing needs root: run as
# root, or have sudo. With --install it only installs; with --cache it installs and fills the cache
# (the test command runs it so in the background from its start).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/wait.sh"
build=${TABELAS_WIN_BUILD:-$top/build-windows}
cache=${TABELAS_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tabelas-irs-win}
jobs=${TABELAS_JOBS:-$(nproc)}
toolchain=$top/cmake/mingw-i686.cmake
target=i686-w64-mingw32

if [ "$(id -u)" -eq 0 ]; then as_root=(); else as_root=(sudo); fi
export DEBIAN_FRONTEND=noninteractive

# Wine's 32-bit half comes from the i386 architecture; Qt's source from the deb-src lines.
install_packages() {
  # wine64 and wine32: a 64-bit Windows running the 32-bit program (the registry's 32-bit view);
  # fonts-wine: Wine's own fonts (else the dialog font falls back to a host font whose tall
  # metrics leave the year field's text outside its box).
  # wine32-tools, gcc-multilib, libfbclient2:i386: the tests' bridge, a Winelib fbclient.dll over
  # the 32-bit Linux client; firebird3.0-server-core:i386: its embedded engine (it shares a file
  # with the 64-bit libib-util, hence --force-overwrite); xdotool, xclip: the end-to-end run
  # presses the window's buttons and reads its log.
  local packages=(g++-mingw-w64-i686-posix cmake ninja-build qt6-base-dev-tools libgtest-dev dpkg-dev
                  wine wine64 wine32 fonts-wine xvfb xauth x11-apps x11-utils netpbm firebird-dev
                  wine32-tools:i386 gcc-multilib libfbclient2:i386 firebird3.0-server-core:i386 xdotool xclip)
  local missing=() p update=
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${as_root[@]}" dpkg --add-architecture i386
    update=yes
  fi
  if ! apt-get indextargets --format '$(IDENTIFIER)' 2>/dev/null | grep -qx Sources; then
    "${as_root[@]}" tee /etc/apt/sources.list.d/tabelas-deb-src.sources >/dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    update=yes
  fi
  [ ${#missing[@]} -eq 0 ] && [ -z "$update" ] && return 0
  echo "A instalar pacotes em falta: ${missing[*]}"
  "${as_root[@]}" apt-get update -qq
  [ ${#missing[@]} -eq 0 ] || "${as_root[@]}" apt-get install -y -qq --no-install-recommends \
    -o Dpkg::Options::=--force-overwrite "${missing[@]}" >/dev/null
}

# Qt: the modules the window and its tests use, nothing that needs a library we do not ship,
# and none of the widgets, dialogs and formats the program does not use (they would double
# the build's time on a 2-core machine). No HarfBuzz: the window's texts are Latin script, which
# Qt lays out without it (a tenth of the build's CPU time). Optimised for size (-Os): a smaller
# program, and another tenth less to compile than at -O2. No AVX2 or AVX-512 copies of the
# drawing code: the SSE ones are chosen at run time.
qt_flags=(-static -release -optimize-size -nomake examples -nomake tests -xplatform win32-g++
          -no-opengl -no-dbus -no-icu -no-feature-sql -no-feature-network -no-feature-printsupport
          -no-feature-concurrent -no-feature-xml
          -no-feature-tabletevent -no-feature-direct2d -no-feature-directwrite3
          -no-feature-graphicsview -no-feature-mdiarea -no-feature-calendarwidget -no-feature-datetimeedit
          -no-feature-colordialog -no-feature-fontdialog -no-feature-filedialog -no-feature-wizard
          -no-feature-undoview -no-feature-pdf -no-feature-textodfwriter -no-feature-movie
          -no-feature-style-stylesheet -no-feature-filesystemmodel -no-feature-textmarkdownreader
          -no-feature-textmarkdownwriter -no-feature-undocommand -no-feature-undostack -no-feature-undogroup
          -no-feature-dial -no-feature-lcdnumber -no-feature-commandlinkbutton -no-feature-keysequenceedit
          -no-feature-splashscreen -no-feature-syntaxhighlighter -no-feature-textbrowser
          -no-feature-progressdialog -no-feature-errormessage -no-feature-systemtrayicon
          -no-libjpeg -no-gif -no-ico -no-avx2 -no-avx512
          -qt-freetype -qt-zlib -qt-pcre -qt-libpng -no-harfbuzz -no-fontconfig)

build_qt() {
  local version key src
  version=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools)
  key=$( (echo "$version" "${qt_flags[*]}"; cat "$toolchain") | sha256sum | cut -c1-12)
  qt_prefix=$cache/qt-${version%%+*}-$target-$key
  [ -f "$qt_prefix/.complete" ] && return 0

  # Qt's configure splits its arguments at letters beyond ASCII: it gets the toolchain from the
  # cache (kept there, the file the Qt built records), and the cache's own path must be ASCII.
  if (LC_ALL=C; [[ $cache = *[^\ -~]* ]]); then
    echo "build-windows.sh: o Qt não se compila numa pasta cujo caminho tem letras fora do ASCII ($cache); indique outra em TABELAS_WIN_CACHE" >&2
    exit 1
  fi
  echo "A compilar o Qt $version para $target (uma vez, em $qt_prefix)"
  local work=$cache/work-$key qt_toolchain_file=$cache/toolchain-$key.cmake
  rm -rf "$work" "$qt_prefix"
  mkdir -p "$work/src"
  cp "$toolchain" "$qt_toolchain_file"
  (cd "$work/src" && apt-get source -q --only-source "qt6-base=$version" >"$work/source.log" 2>&1) ||
    { tail -n 20 "$work/source.log"; exit 1; }
  src=$(find "$work/src" -maxdepth 1 -type d -name 'qt6-base-*' | head -n1)
  mkdir -p "$work/build"
  (cd "$work/build" &&
   "$src/configure" -prefix "$qt_prefix" "${qt_flags[@]}" -qt-host-path /usr -- \
     -G Ninja -DCMAKE_TOOLCHAIN_FILE="$qt_toolchain_file" \
     -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake >"$work/configure.log" 2>&1 ||
     { tail -n 40 "$work/configure.log"; exit 1; }
   cmake --build . --parallel "$jobs" >"$work/build.log" 2>&1 || { tail -n 40 "$work/build.log"; exit 1; }
   cmake --install . >/dev/null)
  rm -rf "$work"
  touch "$qt_prefix/.complete"
}

# GoogleTest from Debian's source package of it (libgtest-dev ships /usr/src/googletest).
build_gtest() {
  local version key
  version=$(dpkg-query -W -f='${Version}' libgtest-dev)
  key=$( (echo "$version"; cat "$toolchain") | sha256sum | cut -c1-12)
  gtest_prefix=$cache/gtest-${version%%-*}-$target-$key
  [ -f "$gtest_prefix/.complete" ] && return 0
  local work=$cache/work-gtest-$key
  rm -rf "$work" "$gtest_prefix"
  cmake -S /usr/src/googletest -B "$work" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$gtest_prefix" -Dgtest_disable_pthreads=OFF >/dev/null
  cmake --build "$work" --parallel "$jobs" >/dev/null
  cmake --install "$work" >/dev/null
  rm -rf "$work"
  touch "$gtest_prefix/.complete"
}

install_packages
[ "${1:-}" = --install ] && exit 0
mkdir -p "$cache"
exec 9>"$cache/.lock"
# Another run building the cache is waited for: up to an hour (Qt's build on 2 cores, a loaded machine).
flock -w 3600 9 || { wait_fail "the Windows cache $cache (another run building it)" 3600; exit 1; }
build_qt
build_gtest
flock -u 9
[ "${1:-}" = --cache ] && exit 0

# Qt's toolchain file loads ours and lets packages be found in Qt's and GoogleTest's prefixes;
# the tests run under Wine. A build made against another Qt is configured afresh.
qt_toolchain=$qt_prefix/lib/cmake/Qt6/qt.toolchain.cmake
fresh=()
if [ -f "$build/CMakeCache.txt" ] && ! grep -qxF "Qt6_DIR:PATH=$qt_prefix/lib/cmake/Qt6" "$build/CMakeCache.txt"; then
  fresh=(--fresh)
fi
cmake "${fresh[@]}" -S "$top" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$qt_toolchain" \
      -DQT_CHAINLOAD_TOOLCHAIN_FILE="$toolchain" -DQT_ADDITIONAL_PACKAGES_PREFIX_PATH="$gtest_prefix" \
      -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
      -DCMAKE_CROSSCOMPILING_EMULATOR=wine -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
      -DCMAKE_EXE_LINKER_FLAGS_RELEASE=-s -DTABELAS_BENCH=OFF >/dev/null
cmake --build "$build" --parallel "$jobs"
for exe in tabelas-irs sql-split sql-run irs-load; do
  found=$(find "$build" -name "$exe.exe" -not -path '*/CMakeFiles/*' | head -n1)
  [ "$found" = "$build/$exe.exe" ] || cp "$found" "$build/$exe.exe"
done
echo "Programa Windows: $build/tabelas-irs.exe ($(du -h "$build/tabelas-irs.exe" | cut -f1))"
archive=$(find "$build" -maxdepth 1 -name 'tabelas-irs-*-windows.zip' | head -n1)
echo "Para o operador: $archive ($(du -h "$archive" | cut -f1): tabelas-irs.exe, irs-load.exe e LEIA-ME.txt)"
