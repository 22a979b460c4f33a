#!/bin/bash
# The loopback SMS gateway of the tests.  Source this file, then
#   smspeer_start DIR   -> exports QZ_TEST_SMS_PORT
#   smspeer_stop
smspeer_start() {
  local dir="$1"
  mkdir -p "$dir"
  rm -f "$dir/smspeer.port"
  /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/../tests/sms/gateway_peer.py" "$dir/smspeer.port" \
    >"$dir/smspeer.out" 2>&1 &
  SMSPEER_PID=$!
  for _ in $(seq 1 100); do
    if [ -s "$dir/smspeer.port" ]; then
      QZ_TEST_SMS_PORT="$(cat "$dir/smspeer.port")"
      export QZ_TEST_SMS_PORT
      echo "SMS gateway peer on 127.0.0.1:$QZ_TEST_SMS_PORT (pid $SMSPEER_PID)"
      return 0
    fi
    sleep 0.1
  done
  echo "SMS gateway peer did not start" >&2
  cat "$dir/smspeer.out" >&2 || true
  return 1
}

smspeer_stop() {
  if [ -n "${SMSPEER_PID:-}" ]; then
    kill "$SMSPEER_PID" 2>/dev/null || true
    wait "$SMSPEER_PID" 2>/dev/null || true
    SMSPEER_PID=""
  fi
}
