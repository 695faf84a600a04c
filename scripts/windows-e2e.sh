#!/usr/bin/env bash
# The Windows program as an operator starts it, under Wine on a virtual screen (Xvfb): its
# settings written into Wine's registry where a 32-bit program reads them, the window shown,
# a screenshot taken to BUILD_DIR/windows.png (and to $TABELAS_WIN_SCREENSHOT when set).
# Called by scripts/test-windows.sh, which runs the prefix's wineserver.
set -euo pipefail
build=$(cd "${1:?BUILD_DIR}" && pwd)
: "${WINEPREFIX:?}"
unset WINEQT_QPA_PLATFORM
export LC_ALL=C.UTF-8  # "Módulos" reaches reg.exe as Unicode

key='HKLM\Software\Nordel\Lumara\Módulos\V\BaseDados'
reg() { wine reg "$@" /reg:32 >/dev/null; }
reg add "$key" /v Protocolo /d cpTCP_IP /f
reg add "$key" /v Caminho /d 'C:\Dados\EMPRESA.FDB' /f
reg add "$key" /v Servidor /d servidor-bd /f
# On 64-bit Windows (a win64 prefix) a 32-bit program's HKLM\Software is Wow6432Node.
if ! wine reg query 'HKLM\Software\Wow6432Node\Nordel\Lumara\Módulos\V\BaseDados' /v Caminho /reg:64 >/dev/null; then
  echo "windows-e2e: the settings are not in the 32-bit view (Wow6432Node)" >&2
  exit 1
fi

display=
for n in $(seq 90 120); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=:$n; break; }
done
[ -n "$display" ] || { echo "windows-e2e: no free X display" >&2; exit 1; }
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
work=$(mktemp -d)
program=
cleanup() {
  [ -z "$program" ] || kill "$program" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  wine reg delete 'HKLM\Software\Nordel' /f /reg:32 >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
export DISPLAY=$display
for _ in $(seq 50); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done

# Started in a working folder without the year's script, as from a shortcut.
(cd "$work" && exec wine "$build/tabelas-irs.exe") >"$work/out.log" 2>&1 &
program=$!
title="Actualizar Tabelas de IRS"
shown=
for _ in $(seq 300); do
  if xwininfo -root -tree 2>/dev/null | grep -q "\"$title\""; then shown=yes; break; fi
  kill -0 "$program" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$shown" ]; then
  echo "windows-e2e: the window \"$title\" did not appear" >&2
  cat "$work/out.log" >&2
  exit 1
fi
sleep 2  # the first paint
xwd -name "$title" -silent | xwdtopnm 2>/dev/null | pnmtopng >"$build/windows.png" 2>/dev/null
[ -z "${TABELAS_WIN_SCREENSHOT:-}" ] || cp "$build/windows.png" "$TABELAS_WIN_SCREENSHOT"
echo "windows-e2e: \"$title\" shown under Wine; screenshot $build/windows.png"
