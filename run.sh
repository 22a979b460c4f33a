#!/bin/bash
# Installs what is missing, builds qz and starts it on the local demo
# database (mode "loc", embedded engine).
set -euo pipefail
cd "$(dirname "$0")"
./scripts/deps.sh
BUILD="$(pwd)/build"
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZ_BUILD_TESTS=OFF -DQZ_BUILD_BENCH=OFF >/dev/null
source scripts/quietbuild.sh
echo "Building qz (the first build takes several minutes)..."
quiet_build "$BUILD" -j"$(nproc)"
# The embedded engine works from a Firebird root of the program's own, whose
# configuration lets it load the program's server modules (blobsaveload).
ROOT="$BUILD/fbroot"
source scripts/fbrig.sh
if [ ! -f "$ROOT/firebird.conf" ]; then
  fbrig_setup "$ROOT" "$BUILD/bin" "$BUILD/bin" >/dev/null
fi
# The server file module works only in the program folder (below it).
if [ ! -f "$BUILD/bin/blobsaveload.conf" ]; then
  fbrig_allow_folders "$BUILD/bin" "$BUILD/bin"
fi
export FIREBIRD="$ROOT" FIREBIRD_LOCK="$ROOT/lock"

# The demo database is made from the template on first use, readable by its
# owner only, as every database of the program.
if [ ! -f "$BUILD/bin/qz-demo.FDB" ] && [ -f "$BUILD/bin/NewBase.arh" ]; then
  install -m 600 "$BUILD/bin/NewBase.arh" "$BUILD/bin/qz-demo.FDB"
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "qz is a desktop program and needs a desktop session (no DISPLAY is set)." >&2
  echo "Without one, start it under a virtual display:" >&2
  echo "  apt-get install -y xvfb && xvfb-run -a -s '-screen 0 1280x800x24' ./run.sh" >&2
  exit 1
fi
exec "$BUILD/bin/qz" "$@"
