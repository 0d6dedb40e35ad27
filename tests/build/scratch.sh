# Sourced by the build tests after they set $tool (the disk-image tool): fail,
# and a scratch folder $scratch with a mount point $mount in it, both gone (the
# image detached) when the script ends.
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/corvana-build-test-XXXXXX")
mount=$scratch/mount
cleanup() {
  [ -d "$mount" ] && "$tool" detach "$mount" >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT
