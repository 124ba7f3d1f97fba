#!/usr/bin/env bash
# Installs every Debian and npm package the build, the application and the tests need.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

APT_PACKAGES=(
  cmake ninja-build pkg-config g++ git ca-certificates
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev libxrandr-dev
  libcurl4-openssl-dev libboost1.81-dev libssl-dev
  nlohmann-json3-dev libexpected-dev libbrotli-dev brotli
  libsecret-1-dev libnotify-dev
  libpng-dev libjpeg62-turbo-dev libwebp-dev libgif-dev
  libpoppler-cpp-dev libicu-dev zlib1g-dev zip unzip
  libtag1-dev sox espeak-ng
  xvfb xauth openbox x11-utils xdotool imagemagick
  dbus dbus-x11 gnome-keyring libsecret-tools
  chromium webkit2gtk-driver
  nodejs npm
  curl procps psmisc mold
  clang libclang-rt-14-dev
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# node and npm may come from outside Debian on some machines: accept any working install
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  filtered=()
  for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]}")
fi
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  SUDO=""
  [[ $(id -u) -eq 0 ]] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Front-end packages
if [[ -f "$here/web/package.json" ]]; then
  stamp="$here/web/node_modules/.install-stamp"
  if [[ ! -f "$stamp" || "$here/web/package.json" -nt "$stamp" || ( -f "$here/web/package-lock.json" && "$here/web/package-lock.json" -nt "$stamp" ) ]]; then
    (cd "$here/web" && if [[ -f package-lock.json ]]; then npm ci --no-audit --no-fund --loglevel=error; else npm install --no-audit --no-fund --loglevel=error; fi)
    touch "$stamp"
  fi
fi
