#!/usr/bin/env bash
# Installs the Debian packages Trivista needs; quick when everything is already there.
# Usage: scripts/install-deps.sh [--tests]   (--tests adds what the test suite and benchmarks use)
set -euo pipefail

packages=(build-essential cmake pkg-config libsdl1.2-dev libglew-dev freeglut3-dev lib3ds-dev libtinygltf-dev
          libgtest-dev libpng-dev libgl1-mesa-dri xvfb xauth)
if [[ "${1:-}" == "--tests" ]]; then
  packages+=(clang libclang-rt-14-dev libomp-dev xdotool x11-utils x11-apps imagemagick
             libembree-dev libassimp-dev libtinyobjloader-dev assimp-testmodels)
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
