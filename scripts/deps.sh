#!/usr/bin/env bash
# Installs what the build needs (Debian packages only). Idempotent: does nothing when all is there.
set -euo pipefail

pkgs=(g++-multilib cmake ninja-build libgtest-dev:i386 libgmock-dev:i386 libbenchmark-dev:i386
      clang libclang-rt-14-dev python3)

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
echo "deps: installing ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
