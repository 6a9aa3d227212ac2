#!/usr/bin/env bash
# Installs everything the project needs on a fresh Debian 12 machine; "setup.sh fuzz" adds
# clang and its fuzzing runtime for scripts/fuzz.sh. Idempotent and quiet when everything is
# already present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev
  libssl-dev openssl
  qt6-base-dev qt6-base-dev-tools libgl-dev qt6-qpa-plugins libqt6svg6
  binutils
  fonts-wqy-microhei
  xvfb xauth imagemagick
  scdoc desktop-file-utils dpkg-dev file lintian
  zip unzip
  nlohmann-json3-dev
  python3 clang-format
  libzip-dev libsqlite3-dev libpq-dev postgresql
  libp11-kit-dev p11-kit softhsm2
  locales
  # Windows: the mingw-w64 cross compilers and windres, zlib for them, Wine to run the tests,
  # NSIS for the installer; scripts/build-windows.sh builds the other libraries from Debian's
  # source packages (dpkg-source unpacks them, apt checks them with the archive's keyring).
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev
  wine wine64 fonts-wine nsis
  debian-archive-keyring googletest
)
if [ "${1:-}" = fuzz ]; then packages+=(clang libclang-rt-dev); fi

missing=()
for p in "${packages[@]}"; do
  if [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" != "install ok installed" ]; then
    missing+=("$p")
  fi
done
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq >/dev/null
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The locales the tests run the tools under: Turkish letter case and a GB18030 terminal; and
# those Wine is run under, which takes its code page from the locale and reads command lines
# through it (an absent locale turns a Chinese argument into 7-bit garbage).
for name in tr_TR.UTF-8 zh_CN.GB18030 en_US.UTF-8 zh_CN.UTF-8; do
  if ! locale -a 2>/dev/null | grep -qix "$(echo "$name" | sed 's/-//; s/UTF8/utf8/I')"; then
    echo "setup: making the locale $name" >&2
    $sudo localedef -i "${name%%.*}" -f "${name#*.}" "$name"
  fi
done
