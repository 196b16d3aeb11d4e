# The local sandbox for the scripts, sourced: starts zentrik-sandbox in the background, waits
# for its ready line and reads its addresses from it; stops it again.
#
#   sandbox_start <zentrik-sandbox> <output file> [sandbox options...] || fail "$sandbox_error"
#   sandbox_stop
#
# After a start: sandbox_pid, sandbox_production (the production stand-in's address) and
# sandbox_ca (the CA its certificates are signed by). A start that fails returns 1 with the
# reason and the sandbox's output in sandbox_error.

sandbox_pid=""
sandbox_production=""
sandbox_ca=""
sandbox_error=""

sandbox_start() {
  local bin=$1 out=$2
  shift 2
  "$bin" "$@" >"$out" 2>&1 &
  sandbox_pid=$!
  local _
  for _ in $(seq 1 300); do
    grep -qs '^zentrik-sandbox ready ' "$out" && break
    if ! kill -0 "$sandbox_pid" 2>/dev/null; then
      sandbox_error="the sandbox did not start: $(cat "$out")"
      return 1
    fi
    sleep 0.1
  done
  if ! grep -qs '^zentrik-sandbox ready ' "$out"; then
    sandbox_error="the sandbox did not get ready in 30 s: $(cat "$out")"
    return 1
  fi
  sandbox_ca=$(sed -n 's/^zentrik-sandbox data=.* ca=\([^ ]*\) accounts=.*/\1/p' "$out")
  sandbox_production=$(sed -n 's/^zentrik-sandbox ready production=\([^ ]*\) .*/\1/p' "$out")
}

# Safe to call whether or not a sandbox runs (an EXIT trap calls it in any case).
sandbox_stop() {
  if [ -n "$sandbox_pid" ] && kill -0 "$sandbox_pid" 2>/dev/null; then
    kill -TERM "$sandbox_pid" 2>/dev/null || true
    wait "$sandbox_pid" 2>/dev/null || true
  fi
}

# sandbox_control <command>: sends a control command ("version=1.0.6", "reset") and prints the
# answer; fails when the sandbox refuses it or does not answer.
sandbox_control() {
  curl -sS --fail --cacert "$sandbox_ca" "$sandbox_production/_sandbox/control?$1"
}
