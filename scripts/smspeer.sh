#!/bin/bash
# The loopback SMS gateway of the tests, plain and https (a CA and a
# certificate for 127.0.0.1 made for the run).  Source this file, then
#   smspeer_start DIR   -> exports QZ_TEST_SMS_PORT, QZ_TEST_SMS_TLS_PORT,
#                          QZ_TEST_SMS_CA
#   smspeer_stop
smspeer_start() {
  local dir="$1" tls="$1/smstls"
  mkdir -p "$tls"
  rm -f "$dir/smspeer.port"
  (
    cd "$tls" &&
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=qz test CA" -keyout ca.key -out ca.pem \
      -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" &&
    openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout peer.key -out peer.csr &&
    printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' >peer.ext &&
    openssl x509 -req -in peer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out peer.pem \
      -extfile peer.ext
  ) >"$dir/smspeer.certs.out" 2>&1 || { echo "SMS peer certificates not made" >&2; return 1; }
  /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/../tests/sms/gateway_peer.py" "$dir/smspeer.port" \
    "$tls/peer.pem" "$tls/peer.key" >"$dir/smspeer.out" 2>&1 &
  SMSPEER_PID=$!
  for _ in $(seq 1 100); do
    if [ -s "$dir/smspeer.port" ]; then
      read -r QZ_TEST_SMS_PORT QZ_TEST_SMS_TLS_PORT <"$dir/smspeer.port" || true
      QZ_TEST_SMS_CA="$tls/ca.pem"
      export QZ_TEST_SMS_PORT QZ_TEST_SMS_TLS_PORT QZ_TEST_SMS_CA
      echo "SMS gateway peer on 127.0.0.1:$QZ_TEST_SMS_PORT, https $QZ_TEST_SMS_TLS_PORT (pid $SMSPEER_PID)"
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
