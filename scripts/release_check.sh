#!/usr/bin/env bash
# Checks the release archive as a user gets it: builds it from the sandbox preset, unpacks it
# into a fresh folder, and from there runs an order and an upgrade against the local sandbox.
# The sandbox listens on the build's fixed ports: run one check (or test run) at a time.
# Exit status 0 when everything held; the fresh folder is kept on failure and named.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

cmake --preset sandbox >/dev/null
cmake --build --preset sandbox -j2 --target package >/dev/null

build=$root/build/sandbox
name=$(sed -n 's/^set(CPACK_PACKAGE_FILE_NAME "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
archive=$build/$name.tar.gz
[ -n "$name" ] && [ -f "$archive" ] || { echo "release check: no archive $archive" >&2; exit 1; }

fresh=$(mktemp -d "${TMPDIR:-/tmp}/zentrik-release-check.XXXXXX")
sandbox_pid=""
failed=1
finish() {
  if [ -n "$sandbox_pid" ] && kill -0 "$sandbox_pid" 2>/dev/null; then
    kill -TERM "$sandbox_pid" 2>/dev/null || true
    wait "$sandbox_pid" 2>/dev/null || true
  fi
  if [ "$failed" = 0 ]; then
    rm -rf "$fresh"
  else
    echo "release check: FAILED; everything it made is in $fresh" >&2
  fi
}
trap finish EXIT
fail() {
  echo "release check: $*" >&2
  exit 1
}

# --- the archive: one folder with the programs, the README and the examples ------------------
tar -xzf "$archive" -C "$fresh"
[ "$(ls -A "$fresh")" = "$name" ] || fail "the archive does not hold exactly one folder $name"
app=$fresh/$name
[ "$(cd "$app" && ls -A | sort | tr '\n' ' ')" = "README.md examples update zentrik " ] ||
  fail "unexpected contents: $(ls -A "$app" | tr '\n' ' ')"
echo "release check: $name.tar.gz unpacked into $fresh"

# --- the sandbox, serving a package that upgrades the unpacked installation ------------------
# The package: the same client (so the installation still runs afterwards) and a note that
# shows the upgrade reached the folder.
offered="${version%.*}.$((${version##*.} + 1))"
mkdir -p "$fresh/package"
printf 'apl zentrik;zentrik\r\napl upgraded-to.txt;upgraded-to.txt\r\n' >"$fresh/package/update.list"
cp "$app/zentrik" "$fresh/package/zentrik"
echo "$offered" >"$fresh/package/upgraded-to.txt"

"$build/bin/zentrik-sandbox" --data "$fresh/sandbox-data" --package-dir "$fresh/package" >"$fresh/sandbox.out" 2>&1 &
sandbox_pid=$!
for _ in $(seq 1 300); do
  grep -qs '^zentrik-sandbox ready ' "$fresh/sandbox.out" && break
  kill -0 "$sandbox_pid" 2>/dev/null || fail "the sandbox did not start: $(cat "$fresh/sandbox.out")"
  sleep 0.1
done
grep -q '^zentrik-sandbox ready ' "$fresh/sandbox.out" || fail "the sandbox did not get ready in 30 s"
ca=$(sed -n 's/^zentrik-sandbox data=.* ca=\([^ ]*\) accounts=.*/\1/p' "$fresh/sandbox.out")
production=$(sed -n 's/^zentrik-sandbox ready production=\([^ ]*\) .*/\1/p' "$fresh/sandbox.out")

# --- an order, from the unpacked folder ------------------------------------------------------
console=$(cd "$app" && ./zentrik orvel -f=examples/order/zakazka.cfg </dev/null 2>&1) || fail "orvel: exit status $?"
grep -q '^Zakázka zakazka.cfg byla uzavřena pod číslem ZK' <<<"$console" || fail "orvel did not close the order: $console"
[ -f "$app/examples/order/zakazka.cfg.ok" ] || fail "orvel left no zakazka.cfg.ok"
"$build/bin/zentrik-sandbox" --data "$fresh/sandbox-data" --list | grep -q '^order ZK' ||
  fail "the sandbox holds no closed order"
ls "$app/logs/"*.log >/dev/null 2>&1 || fail "no application log in the unpacked folder"
echo "release check: order closed ($(grep -o 'ZK[0-9]*' <<<"$console" | head -n 1))"

# --- an upgrade, from the unpacked folder ----------------------------------------------------
curl -sS --fail --cacert "$ca" "$production/_sandbox/control?version=$offered" >/dev/null ||
  fail "the sandbox did not take the version"
# update shares the client's output: the capture ends when update has finished too.
console=$(cd "$app" && ./zentrik upgrade </dev/null 2>&1) || fail "upgrade: exit status $?"
[ "$(grep -v '^$' <<<"$console" | tail -n 1)" = "Hotovo" ] || fail "the upgrade did not finish: $console"
[ "$(cat "$app/upgraded-to.txt" 2>/dev/null)" = "$offered" ] || fail "the package did not reach the folder"
[ ! -e "$app/tmpu" ] || fail "the staging folder tmpu stayed"
help=$(cd "$app" && ./zentrik </dev/null 2>&1) || fail "the upgraded client ended with status $?"
grep -q "^Aplikace: Zentrik, verze $version," <<<"$help" || fail "the upgraded client does not start: $help"
echo "release check: upgrade to $offered installed, the client starts again"

failed=0
echo "release check: passed"
