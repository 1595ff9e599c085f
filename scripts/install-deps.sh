#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the Debian packages the build needs, and only those that are missing.
# Runs `apt-get update` once, and only when something has to be installed.
# `install-deps.sh fuzz` adds clang and its libFuzzer runtime for `make fuzz`;
# the normal builds and the tests do without them.
set -euo pipefail

packages=(
  cmake ninja-build g++ make pkg-config
  zlib1g-dev libsodium-dev libfmt-dev libcli11-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # The Python module and its tests
  pybind11-dev python3-pybind11 python3-pytest python3-dev
  # The Python wheel (python3 -m build --no-isolation) and its install test
  python3-build python3-setuptools python3-wheel python3-venv
  # zaqctl console: its HTTP server, and the browser its page is tested in
  libcpp-httplib-dev chromium chromium-sandbox chromium-driver python3-selenium fonts-dejavu-core
  # The station group's playbooks (ansible/) and their nightly repository
  ansible-core git
)
if [ "${1:-}" = fuzz ]; then
  # clang leaves its sanitizer and libFuzzer runtime to a recommended package.
  packages+=(clang libclang-rt-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
echo "installing: ${missing[*]}" >&2
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
