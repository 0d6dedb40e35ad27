#!/usr/bin/env bash
# Makes sure the Debian packages that the build, the tests and the demo need are
# installed: installs the missing ones when running as root, otherwise prints
# the exact apt-get line and fails.
# Usage: scripts/packages.sh build|test|demo|bench|fuzz
set -euo pipefail

build_packages=(cmake g++ make pkg-config qt6-base-dev libplist-dev libcurl4-openssl-dev
                libarchive-dev uuid-dev libproxy-dev libcpp-httplib-dev libexpected-dev libsodium-dev coreutils xdg-utils)
test_packages=(libgtest-dev libgmock-dev libnss-wrapper libarchive-tools curl xvfb xauth xdotool imagemagick
               desktop-file-utils dpkg-dev file fonts-noto-cjk 7zip strace binutils
               lintian appstream openbox dex x11-utils xdg-user-dirs util-linux passwd
               dbus at-spi2-core python3-pyatspi tinyproxy libproxy1-plugin-webkit nginx-light openssl)
demo_packages=(xvfb xauth xdotool imagemagick fonts-noto-cjk)
bench_packages=(libarchive-tools curl vde2 vde-wirefilter iproute2 xvfb xauth xdotool imagemagick python3)
# The libFuzzer harnesses: clang with its compiler-rt runtime (libFuzzer and the
# sanitizers), and what the rest of that build configures and the attach reads.
fuzz_packages=(clang libclang-rt-dev libgtest-dev libgmock-dev 7zip)

wanted=("${build_packages[@]}")
case "${1:-build}" in
  test) wanted+=("${test_packages[@]}") ;;
  demo) wanted+=("${demo_packages[@]}") ;;
  bench) wanted+=("${bench_packages[@]}") ;;
  fuzz) wanted+=("${fuzz_packages[@]}") ;;
  build) ;;
  *) echo "usage: $0 build|test|demo|bench|fuzz" >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

line="apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing Debian packages. Install them with:" >&2
  echo "  sudo $line" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
$line
