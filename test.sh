#!/bin/bash
# Installs what is missing, builds qz, Halvex and the tests, starts the
# Firebird rig on loopback, runs every test and stops the rig again.
set -euo pipefail
cd "$(dirname "$0")"
HERE="$(pwd)"
./scripts/deps.sh

JOBS=$(nproc)
BUILD="$HERE/build-test"
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Debug -DQZ_SANITIZE=ON -DQZ_SHARED_LIBS=ON >/dev/null
source scripts/quietbuild.sh
echo "Building qz and the tests..."
quiet_build "$BUILD" -j"$JOBS"

source scripts/fbrig.sh
source scripts/smspeer.sh
source scripts/smtppeer.sh
RIG="$HERE/.fbrig"
# Test databases and scratch folders live in memory when the machine has a
# tmpfs: the engine writes synchronously, and on a disk that is most of the
# run's time.
SCRATCH_BASE="$HERE"
if [ -d /dev/shm ] && [ -w /dev/shm ]; then SCRATCH_BASE=/dev/shm; fi
SCRATCH="$(mktemp -d "$SCRATCH_BASE/qz-test.XXXXXX")"
trap 'fbrig_stop_server; smspeer_stop; smtppeer_stop; rm -rf "$SCRATCH"' EXIT
fbrig_setup "$RIG" "$BUILD/bin"
mkdir -p "$SCRATCH/db" "$SCRATCH/tmp"
export QZ_TEST_FB_DIR="$SCRATCH/db" TMPDIR="$SCRATCH/tmp"
# The server file module works in the test databases' folder only.
fbrig_allow_folders "$BUILD/bin" "$QZ_TEST_FB_DIR"
fbrig_start_server
smspeer_start "$RIG"
# The SMTP server of the mail tests, on loopback.
smtppeer_start "$SCRATCH/smtppeer"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
# The server (Firebird 3.0.11) closes the backup file's descriptor twice when
# a restore of a damaged backup gives up (after its failed prompt for a next
# volume): a descriptor it opened meanwhile for another attachment (a
# socket, a database or lock file) is closed under it, and that attachment
# loses its connection or reads "not a valid database".  The restore window
# checks a backup whole before the server gets it, so these tests no longer
# hand the server a damaged backup; they still run alone after the rest, so
# that a fault in that check cannot take other tests' connections with it.
ALONE='DamagedBackup|BackupAndRestoreThroughServices'
(cd "$BUILD" && ctest --output-on-failure -j"$JOBS" --timeout 600 -E "$ALONE") || status=$?
(cd "$BUILD" && ctest --output-on-failure --timeout 600 -R "$ALONE") || status=$?
# A server that died under the tests is said as such (and fails the run).
fbrig_check_server || status=1

# The thread helpers once more under ThreadSanitizer.
TSAN_BUILD="$HERE/build-tsan"
cmake -S . -B "$TSAN_BUILD" -DCMAKE_BUILD_TYPE=Debug -DQZ_TSAN=ON -DQZ_BUILD_BENCH=OFF >/dev/null
quiet_build "$TSAN_BUILD" -j"$JOBS" --target test_core_threads
(cd "$TSAN_BUILD" && TSAN_OPTIONS=halt_on_error=1 ctest -R '^CoreThreads' --output-on-failure) || status=$?
exit $status
