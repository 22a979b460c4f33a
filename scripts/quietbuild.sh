# Sourced by run.sh and test.sh.
#   quiet_build DIR [cmake --build options...]
# Builds with a short progress line instead of the compiler's log.  The whole
# log goes to DIR/build.log; when the build fails, its errors are shown.
quiet_build() {
  local dir="$1"
  shift
  local log="$dir/build.log" name rc=0 last="" p
  name="$(basename "$dir")"
  mkdir -p "$dir"
  cmake --build "$dir" "$@" >"$log" 2>&1 &
  local pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    sleep 2
    p="$(grep -o '^\[ *[0-9]*%\]' "$log" 2>/dev/null | tail -n 1 | tr -dc '0-9' || true)"
    if [ -n "$p" ] && [ "$((p / 10))" != "$last" ]; then
      last="$((p / 10))"
      echo "  building $name: $p%"
    fi
  done
  wait "$pid" || rc=$?
  if [ "$rc" -ne 0 ]; then
    echo "Build of $name failed; the whole log is $log" >&2
    grep -E -B2 -A6 'error|Error [0-9]|undefined reference' "$log" | head -n 60 >&2 || true
    return "$rc"
  fi
  if grep -q 'warning:' "$log"; then
    echo "  $name: built with warnings (see $log)"
  else
    echo "  $name: built"
  fi
}
