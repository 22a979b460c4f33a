#!/bin/bash
# Installs the Debian packages that building and testing qz needs.
# Quiet and quick when everything is present.
set -euo pipefail
PKGS=(
  build-essential cmake pkg-config
  firebird3.0-server firebird3.0-utils firebird-dev
  qt6-base-dev qt6-translations-l10n libgl-dev fonts-dejavu-core
  libssl-dev openssl libjpeg-dev zlib1g-dev libcurl4-openssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3-aiosmtpd python3-cryptography
  libxlsxwriter-dev python3-openpyxl locales libzip-dev libpugixml-dev python3-docx
  fonts-liberation2 libcups2 poppler-utils
  # The letters test opens the documents it makes in a word processor.
  libreoffice-writer-nogui
  # A display of its own that a test ends under the running program.
  xvfb
)
missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
