#!/usr/bin/env bash
# A build meant for release (CORVANA_RELEASE=ON) stops at its configuration, with
# the reason, unless CORVANA_SIGNING_KEY names the vendor's key; it makes no demo
# key. With a key it gets past that point.
# Usage: release_key_test.sh SOURCE_DIR CMAKE GENERATOR SIGN_TOOL
set -euo pipefail
source_dir=$1 cmake=$2 generator=$3 sign_tool=$4
fail() { echo "FAIL: $*" >&2; exit 1; }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/corvana-release-test-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

if "$cmake" -S "$source_dir" -B "$scratch/without" -G "$generator" -DCORVANA_RELEASE=ON \
    -DCORVANA_BUILD_TESTS=OFF >"$scratch/without.log" 2>&1; then
  fail "a release build without CORVANA_SIGNING_KEY was configured"
fi
grep -q "CORVANA_RELEASE is ON but CORVANA_SIGNING_KEY is not set" "$scratch/without.log" ||
  fail "the configuration did not say why: $(tail -n 20 "$scratch/without.log")"
[ ! -e "$scratch/without/signing/demo.key" ] || fail "a release build made a demo key"

"$sign_tool" keygen "$scratch/vendor.key" "$scratch/vendor.pub" >/dev/null
"$cmake" -S "$source_dir" -B "$scratch/with" -G "$generator" -DCORVANA_RELEASE=ON \
  -DCORVANA_SIGNING_KEY="$scratch/vendor.key" -DCORVANA_BUILD_TESTS=OFF >"$scratch/with.log" 2>&1 ||
  fail "a release build with a key could not be configured: $(tail -n 20 "$scratch/with.log")"
settings=$scratch/with/Corvana/Corvana.configured-resources/Settings.plist
grep -qF "<string>$(cat "$scratch/vendor.pub")</string>" "$settings" ||
  fail "the vendor's public key is not the launcher's PackagePublicKey: $(grep -A1 PackagePublicKey "$settings")"
echo "a release build needs the vendor's key"
