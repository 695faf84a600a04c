#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the demo and the tests need, when missing.
# Installing needs root: run as root, or have sudo.
set -euo pipefail

packages=(g++ cmake make pkg-config qt6-base-dev libgtest-dev libgmock-dev libfbclient2 firebird-dev
          firebird3.0-server-core firebird3.0-utils)
if [ "${1:-}" = "--tests" ]; then
  # xdotool, xclip, x11-utils, x11-apps, netpbm: the end-to-end run's waits tested on a virtual
  # screen (tests/e2e.cmake).
  packages+=(firebird3.0-server clang-14 libclang-rt-14-dev xvfb xauth xdotool xclip x11-utils x11-apps netpbm)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "A instalar pacotes em falta: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then as_root=(); else as_root=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
# The server package would start the machine's own Firebird service; the tests never use it and
# start their own (scripts/fbserver.sh). A policy of the machine's own is left as it is.
policy=/usr/sbin/policy-rc.d
if [[ " ${missing[*]} " == *" firebird3.0-server "* ]] && [ ! -e "$policy" ]; then
  trap '"${as_root[@]}" rm -f "$policy"' EXIT
  printf '#!/bin/sh\nexit 101\n' | "${as_root[@]}" tee "$policy" >/dev/null
  "${as_root[@]}" chmod 755 "$policy"
fi
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
