#!/bin/bash
# For working on one part: runs some of the tests of a build folder that is
# already built, with the same rig as test.sh (a private Firebird root, a
# Firebird server, the SMTP and SMS peers, all on loopback), and stops the
# rig again.
#   scripts/devtest.sh BUILD_DIR [ctest options...]
#   scripts/devtest.sh build-test -R 'Backup' --output-on-failure
# With QZ_DEVTEST_SHELL=1 it starts a shell with the rig's environment
# instead of ctest (leave it to stop the rig).
set -euo pipefail
cd "$(dirname "$0")/.."
HERE="$(pwd)"
BUILD="$(cd "$1" && pwd)"
shift

source scripts/fbrig.sh
source scripts/smspeer.sh
source scripts/smtppeer.sh
RIG="$BUILD/.fbrig"
SCRATCH_BASE="$BUILD"
if [ -d /dev/shm ] && [ -w /dev/shm ]; then SCRATCH_BASE=/dev/shm; fi
SCRATCH="$(mktemp -d "$SCRATCH_BASE/qz-devtest.XXXXXX")"
trap 'fbrig_stop_server; smspeer_stop; smtppeer_stop; rm -rf "$SCRATCH"' EXIT
fbrig_setup "$RIG" "$BUILD/bin" >/dev/null
mkdir -p "$SCRATCH/db" "$SCRATCH/tmp"
export QZ_TEST_FB_DIR="$SCRATCH/db" TMPDIR="$SCRATCH/tmp"
fbrig_allow_folders "$BUILD/bin" "$QZ_TEST_FB_DIR"
fbrig_start_server >/dev/null
smspeer_start "$RIG" >/dev/null
smtppeer_start "$SCRATCH/smtppeer" >/dev/null
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
if [ "${QZ_DEVTEST_SHELL:-0}" = 1 ]; then
  bash -i || status=$?
else
  (cd "$BUILD" && ctest --timeout 600 "$@") || status=$?
fi
fbrig_check_server || status=1
exit $status
