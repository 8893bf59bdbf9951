#!/usr/bin/env bash
# Makes sure `node` and `npm` can build the page: Vite 8 needs Node.js 20.19 or later in the 20
# line, or 22.12 or later. Debian 12's own nodejs is 18, so where the node on PATH is missing or
# older, this installs Debian's nodejs and npm (only to reach the npm registry) and, with that
# npm, the prebuilt Node.js of the npm registry's node-linux-<arch> package into npm's global
# prefix (/usr/local on Debian, ahead of /usr on PATH). Safe to run again.
set -euo pipefail

pinned=20.20.2  # the Node.js the page's lock file is tested with

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

node_fits() {
  command -v node >/dev/null 2>&1 || return 1
  node -e '
    const [major, minor] = process.versions.node.split(".").map(Number);
    process.exit((major === 20 && minor >= 19) || (major === 22 && minor >= 12) || major > 22 ? 0 : 1);'
}

too_old() {
  echo "setup: the page's build needs Node.js 20.19 or later (or 22.12 or later): $1." >&2
  echo "Install such a Node.js so that it comes first on PATH, then run this again." >&2
  exit 1
}

node_fits && exit 0

if ! command -v npm >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends nodejs npm
fi
command -v node >/dev/null 2>&1 || too_old "there is no node on PATH, and Debian's nodejs did not install one"
node_fits && exit 0

arch=$(node -p process.arch)
prefix=$(npm prefix --global)
echo "setup: node $(node --version) is too old for the page's build;" \
  "installing Node.js $pinned (node-linux-$arch from the npm registry) into $prefix"
$SUDO npm install --global --no-audit --no-fund --loglevel=error "node-linux-$arch@$pinned" ||
  too_old "node $(node --version) is too old, and node-linux-$arch@$pinned could not be installed from the npm registry"
hash -r
node_fits ||
  too_old "Node.js $pinned is now in $prefix/bin, but the node first on PATH ($(command -v node)) is $(node --version)"
echo "setup: node $(node --version) at $(command -v node)"
