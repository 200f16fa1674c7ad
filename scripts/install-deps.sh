#!/usr/bin/env bash
# Installs the Debian packages Trivista needs; quick when everything is already there.
# Usage: scripts/install-deps.sh [--tests]   (--tests adds what the test suite and benchmarks use)
set -euo pipefail

packages=(build-essential cmake pkg-config libsdl1.2-dev libglew-dev freeglut3-dev lib3ds-dev libtinygltf-dev
          libgtest-dev libpng-dev libjpeg62-turbo-dev libgl1-mesa-dri xvfb xauth)
if [[ "${1:-}" == "--tests" ]]; then
  packages+=(clang libclang-rt-14-dev libomp-dev xdotool x11-utils x11-apps imagemagick
             libembree-dev libassimp-dev libtinyobjloader-dev assimp-testmodels)
fi

# The CUDA tests read the binary's GPU targets with cuobjdump, which CUDA's compiler-only
# installs lack: NVIDIA's own package of it, from PyPI, beside the other test tools.
install_cuobjdump() {
  command -v nvcc > /dev/null || [[ -x /usr/local/cuda/bin/nvcc ]] || return 0
  command -v cuobjdump > /dev/null || [[ -x /usr/local/cuda/bin/cuobjdump ]] && return 0
  local tools=$HOME/.cache/trivista-tools
  [[ -x $tools/nvidia/cu13/bin/cuobjdump ]] && return 0
  echo "Installing cuobjdump into $tools"
  python3 -m pip install --quiet --disable-pip-version-check --root-user-action=ignore --target "$tools" \
    nvidia-cuda-cuobjdump==13.2.51
}
[[ "${1:-}" == "--tests" ]] && install_cuobjdump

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
