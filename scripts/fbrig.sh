#!/bin/bash
# The Firebird test rig: a private Firebird root used by the embedded engine
# and by a Firebird server on a free loopback port.  Source this file, then
#   fbrig_setup DIR MODULE_DIR [FOLDER...]
#                                -> exports FIREBIRD, FIREBIRD_LOCK, QZ_TEST_*
#                                   and lets the server file module use the
#                                   folders (default DIR/db)
#   fbrig_start_server
#   fbrig_stop_server
FB_LIB=/usr/lib/x86_64-linux-gnu/firebird/3.0

fbrig_free_port() {
  local p
  for _ in $(seq 1 200); do
    p=$(( 20000 + RANDOM % 30000 ))
    if ! (exec 3<>/dev/tcp/127.0.0.1/$p) 2>/dev/null; then
      echo "$p"; return 0
    fi
  done
  return 1
}

# The folders the server file module may use, in the file beside it that
# only its owner may write.
fbrig_allow_folders() {
  local modules="$1"; shift
  mkdir -p "$modules"
  local conf="$modules/blobsaveload.conf"
  rm -f "$conf"
  (umask 022; printf '%s\n' "# Folders the server file functions may use, one a line." "$@" > "$conf")
  chmod 644 "$conf"
}

fbrig_setup() {
  local root="$1" modules="$2"
  shift 2
  rm -rf "$root"
  mkdir -p "$root/intl" "$root/lock" "$root/db"
  if [ $# -gt 0 ]; then
    fbrig_allow_folders "$modules" "$@"
  else
    fbrig_allow_folders "$modules" "$root/db"
  fi
  ln -s "$FB_LIB/plugins" "$root/plugins"
  ln -s "$FB_LIB/firebird.msg" "$root/firebird.msg"
  # Real copies: a linked character-set module leaves every non built-in
  # character set "not installed".
  cp "$FB_LIB/intl/libfbintl.so" "$root/intl/"
  cp /etc/firebird/3.0/fbintl.conf "$root/intl/"
  cp /etc/firebird/3.0/plugins.conf "$root/"
  cp /var/lib/firebird/3.0/system/security3.fdb "$root/security3.fdb"
  local port; port=$(fbrig_free_port)
  cat > "$root/firebird.conf" <<CONF
UdfAccess = Restrict $modules;$FB_LIB/UDF
RemoteServicePort = $port
RemoteBindAddress = 127.0.0.1
SecurityDatabase = $root/security3.fdb
ServerMode = Super
IpcName = qzfb_$port
CONF
  echo "security.db = $root/security3.fdb" > "$root/databases.conf"
  export FIREBIRD="$root" FIREBIRD_LOCK="$root/lock" FIREBIRD_TMP="$root/lock"
  export QZ_TEST_FB_PORT="$port"
  export QZ_TEST_FB_HOST="127.0.0.1/$port"
  export QZ_TEST_FB_USER="SYSDBA"
  QZ_TEST_FB_PASSWORD="$(head -c 12 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 12)"
  export QZ_TEST_FB_PASSWORD
  export QZ_TEST_FB_DIR="$root/db"
  # The test user is made through the embedded engine before the server runs.
  printf "connect '%s' user SYSDBA;\ncreate or alter user SYSDBA password '%s';\ncommit;\n" \
    "$root/security3.fdb" "$QZ_TEST_FB_PASSWORD" | isql-fb -q >/dev/null
}

fbrig_start_server() {
  /usr/sbin/firebird >"$FIREBIRD/server.out" 2>&1 &
  FBRIG_SERVER_PID=$!
  for _ in $(seq 1 100); do
    if (exec 3<>/dev/tcp/127.0.0.1/$QZ_TEST_FB_PORT) 2>/dev/null; then
      echo "Firebird server on 127.0.0.1:$QZ_TEST_FB_PORT (pid $FBRIG_SERVER_PID)"
      return 0
    fi
    sleep 0.1
  done
  echo "Firebird server did not start" >&2
  cat "$FIREBIRD/server.out" >&2 || true
  return 1
}

fbrig_stop_server() {
  if [ -n "${FBRIG_SERVER_PID:-}" ]; then
    kill "$FBRIG_SERVER_PID" 2>/dev/null || true
    # The server normally ends at once; one that ignores the request is
    # killed after 15 s rather than holding the run forever.
    for _ in $(seq 1 150); do
      kill -0 "$FBRIG_SERVER_PID" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$FBRIG_SERVER_PID" 2>/dev/null || true
    wait "$FBRIG_SERVER_PID" 2>/dev/null || true
    FBRIG_SERVER_PID=""
  fi
}

# Says whether the rig's server is still running.  When it ended during the
# run (a crash in the engine, say), says so with the last lines of its log,
# so that the failures it caused are named as such; returns 1 then.
fbrig_check_server() {
  [ -n "${FBRIG_SERVER_PID:-}" ] || return 0
  if kill -0 "$FBRIG_SERVER_PID" 2>/dev/null; then
    return 0
  fi
  local how=""
  wait "$FBRIG_SERVER_PID" 2>/dev/null
  local rc=$?
  if [ "$rc" -gt 128 ]; then how=" (signal $((rc - 128)))"; elif [ "$rc" -ne 127 ]; then how=" (exit status $rc)"; fi
  echo "" >&2
  echo "*** the Firebird server of the test rig ended during the run$how; the tests that failed after it lost their server ***" >&2
  if [ -s "$FIREBIRD/firebird.log" ]; then
    echo "--- last lines of $FIREBIRD/firebird.log ---" >&2
    tail -n 20 "$FIREBIRD/firebird.log" >&2
  fi
  if [ -s "$FIREBIRD/server.out" ]; then
    echo "--- last lines of the server's output ---" >&2
    tail -n 20 "$FIREBIRD/server.out" >&2
  fi
  FBRIG_SERVER_PID=""
  return 1
}
