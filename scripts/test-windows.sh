#!/usr/bin/env bash
# Runs the Windows build's tests under Wine, then the program itself loading a year
# (scripts/windows-e2e.sh), against the test command's Firebird server (TABELAS_TCP_HOST,
# ISC_PASSWORD); run alone, it starts a server of its own for the run (scripts/fbserver.sh).
# Wine runs in a private prefix under the build folder, with a wineserver of its own that is
# stopped at the end, also on failure. Every wait on Wine is bounded (scripts/wait.sh). Usage:
# scripts/test-windows.sh [BUILD_DIR] (default build-windows, made by scripts/build-windows.sh).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/wait.sh"
build=$(cd "${1:-$top/build-windows}" && pwd)
jobs=${TABELAS_JOBS:-$(nproc)}
if [ -z "${TABELAS_TCP_HOST:-}" ]; then
  exec "$top/scripts/fbserver.sh" run "$build/fbserver" "$0" "$build"
fi

export WINEPREFIX=$build/wine-prefix
export WINEDEBUG=-all
# No downloads of Wine's .NET and HTML engines; no desktop integration.
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
# Wine does not pass QT_* on: Qt reads these names under Wine.
export WINEQT_QPA_PLATFORM=offscreen WINEQT_FORCE_STDERR_LOGGING=1
unset DISPLAY

mkdir -p "$WINEPREFIX"
# A server that stays up for the whole run: each program then starts in a fraction of a second.
bounded --quiet "the prefix's wineserver to start" 60 wineserver -p || true  # already running: a run of this prefix before
# Ended with the run, its programs with it (-k), and waited for (-w).
stop_wine() {
  bounded --quiet "the prefix's wineserver to be told to end" 30 wineserver -k || true
  bounded --quiet "the prefix's wineserver to end" 30 wineserver -w || true
}
trap stop_wine EXIT
# A new prefix, on a loaded machine, takes the longest.
bounded --quiet "wineboot to make the prefix $WINEPREFIX" 600 wine wineboot >/dev/null
# Wine's own TrueType fonts (Tahoma: the window's font) in the prefix's font folder: from Wine's
# data folder alone they were not used here, and a host font stood in, whose tall metrics leave
# the year field's text outside its box.
fonts=$(bounded --quiet "wine winepath" 120 wine winepath -u 'C:\windows\Fonts')
for font in /usr/share/wine/fonts/*.ttf; do
  [ -e "$fonts/$(basename "$font")" ] || cp "$font" "$fonts/"
done

ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 300
"$top/scripts/windows-e2e.sh" "$build"
