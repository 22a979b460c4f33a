#!/bin/bash
# The SMTP test peer on loopback (scripts/smtp_peer.py).  Source this file,
# then
#   smtppeer_start DIR   -> starts it and exports QZ_TEST_SMTP_*
#   smtppeer_stop
smtppeer_start() {
  local dir="$1"
  rm -rf "$dir"
  mkdir -p "$dir"
  /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/smtp_peer.py" --dir "$dir" \
    >"$dir/peer.out" 2>&1 &
  SMTPPEER_PID=$!
  for _ in $(seq 1 100); do
    if [ -f "$dir/peer.env" ]; then
      set -a; source "$dir/peer.env"; set +a
      echo "SMTP peer on 127.0.0.1:$QZ_TEST_SMTP_PORT, TLS $QZ_TEST_SMTP_TLS_PORT (pid $SMTPPEER_PID)"
      return 0
    fi
    if ! kill -0 "$SMTPPEER_PID" 2>/dev/null; then break; fi
    sleep 0.1
  done
  echo "SMTP peer did not start" >&2
  cat "$dir/peer.out" >&2 || true
  return 1
}

smtppeer_stop() {
  if [ -n "${SMTPPEER_PID:-}" ]; then
    kill "$SMTPPEER_PID" 2>/dev/null || true
    wait "$SMTPPEER_PID" 2>/dev/null || true
    SMTPPEER_PID=""
  fi
}
