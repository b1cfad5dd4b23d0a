#!/usr/bin/env bash
# Installs the Debian packages that a build needs, and nothing when they are already there.
#   scripts/deps.sh base      compiler, CMake, Ninja, GoogleTest, Vectorscan, CLI11, OpenSSL,
#                             zlib and nlohmann/json (the engine and quarnel-scan)
#   scripts/deps.sh format    clang-format (the format check)
#   scripts/deps.sh asan      Clang with its sanitizer runtimes (the sanitizer build)
#   scripts/deps.sh qt        Qt 6 Widgets with Qt's translations, Xvfb, X tools, Xlib, a font
#                             with Chinese glyphs and gio (the desktop window)
#   scripts/deps.sh windows   mingw-w64, its zlib, Boost's headers and Wine (the Windows
#                             edition and its tests)
#   scripts/deps.sh windows-build   mingw-w64, its zlib, CLI11, nlohmann/json and Boost's
#                             headers (building the Windows edition; Boost.Regex searches its rules)
#   scripts/deps.sh windows-screenshot   ImageMagick and a Chinese font (its screenshot)
#   scripts/deps.sh bench     ripgrep, hyperfine, Google Benchmark, jq, php-cli (the benchmark)
#   scripts/deps.sh package   dpkg-dev (dpkg-shlibdeps for CPack), scdoc (the manual page), man
#   scripts/deps.sh package-tests   systemd-analyze, ansible-core, ssh, desktop-file-validate,
#                             lintian
#                             (the packaging tests)
set -euo pipefail

packages=()
for group in "$@"; do
  case "$group" in
    base) packages+=(g++ cmake ninja-build libgtest-dev libgmock-dev pkg-config libvectorscan-dev libcli11-dev nlohmann-json3-dev libssl-dev liburing-dev zlib1g-dev) ;;
    format) packages+=(clang-format) ;;
    asan) packages+=(clang libclang-rt-14-dev) ;;
    qt) packages+=(qt6-base-dev qt6-translations-l10n xvfb xdotool x11-utils imagemagick xauth
                   libx11-dev fonts-droid-fallback libglib2.0-bin) ;;
    windows) packages+=(mingw-w64 libz-mingw-w64-dev libboost1.81-dev wine wine64 googletest xvfb locales) ;;
    windows-build) packages+=(cmake ninja-build mingw-w64 libz-mingw-w64-dev libcli11-dev
                             nlohmann-json3-dev libboost1.81-dev) ;;
    windows-screenshot) packages+=(imagemagick fonts-wqy-microhei) ;;
    bench) packages+=(ripgrep hyperfine libbenchmark-dev time jq bc linux-perf php-cli) ;;
    package) packages+=(dpkg-dev file scdoc man-db) ;;
    package-tests) packages+=(systemd ansible-core openssh-client desktop-file-utils lintian) ;;
    *) echo "deps.sh: unknown group '$group'" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}" >&2
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
