#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those missing.
set -euo pipefail

packages=(
    build-essential cmake pkg-config ninja-build ccache git
    juce-modules-source juce-tools
    libspdlog-dev libfmt-dev rapidjson-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    libfftw3-dev libcurl4-openssl-dev libglib2.0-dev
    libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev
    xvfb xauth xdotool imagemagick twm
    zip unzip sox flac curl
    e2fsprogs mount util-linux linux-libc-dev exfatprogs exfat-fuse
    fonts-dejavu-core
)

missing=()
for p in "${packages[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
    exit 0
fi

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
    sudo_cmd=(sudo)
fi

echo "Installing: ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
