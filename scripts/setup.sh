#!/usr/bin/env bash
# Installs everything Dorv needs to build and test on Debian 12. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  clang clang-format libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libicu-dev libbrotli-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  xvfb xauth dbus dbus-x11 at-spi2-core webkit2gtk-driver
  desktop-file-utils util-linux procps curl ca-certificates
  python3  # the end-to-end workload
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# A Node.js that can build the page (Debian 12's own is too old), then the page's own packages,
# pinned by web/package-lock.json.
bash "$(dirname "$0")/setup-node.sh"
hash -r
(cd "$(dirname "$0")/../web" && npm ci --no-audit --no-fund --loglevel=error)
# The MCP tests' peer, the official MCP client, pinned by tests/front/mcp/package-lock.json.
(cd "$(dirname "$0")/../tests/front/mcp" && npm ci --no-audit --no-fund --loglevel=error)
