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
. scripts/lib/release_check.sh
release_check_begin "release check" "$build" tar.gz

# --- the archive: one folder with the programs, the README and the examples ------------------
tar -xzf "$archive" -C "$fresh"
[ "$(ls -A "$fresh")" = "$name" ] || fail "the archive does not hold exactly one folder $name"
app=$fresh/$name
[ "$(cd "$app" && ls -A | sort | tr '\n' ' ')" = "README.md examples update zentrik " ] ||
  fail "unexpected contents: $(ls -A "$app" | tr '\n' ' ')"
echo "release check: $name.tar.gz unpacked into $fresh"

# --- the sandbox, serving a package that upgrades the unpacked installation ------------------
release_check_sandbox "$build/bin/zentrik-sandbox" zentrik "$app"

# --- an order, from the unpacked folder ------------------------------------------------------
console=$(cd "$app" && ./zentrik orvel -f=examples/order/zakazka.cfg </dev/null 2>&1) || fail "orvel: exit status $?"
grep -q '^Zakázka zakazka.cfg byla uzavřena pod číslem ZK' <<<"$console" || fail "orvel did not close the order: $console"
[ -f "$app/examples/order/zakazka.cfg.ok" ] || fail "orvel left no zakazka.cfg.ok"
"$build/bin/zentrik-sandbox" --data "$fresh/sandbox-data" --list | grep -q '^order ZK' ||
  fail "the sandbox holds no closed order"
ls "$app/logs/"*.log >/dev/null 2>&1 || fail "no application log in the unpacked folder"
echo "release check: order closed ($(grep -o 'ZK[0-9]*' <<<"$console" | head -n 1))"

# --- an upgrade, from the unpacked folder ----------------------------------------------------
sandbox_control "version=$offered" >/dev/null ||
  fail "the sandbox did not take the version"
# update shares the client's output: the capture ends when update has finished too.
console=$(cd "$app" && ./zentrik upgrade </dev/null 2>&1) || fail "upgrade: exit status $?"
[ "$(grep -v '^$' <<<"$console" | tail -n 1)" = "Hotovo" ] || fail "the upgrade did not finish: $console"
[ "$(cat "$app/upgraded-to.txt" 2>/dev/null)" = "$offered" ] || fail "the package did not reach the folder"
[ ! -e "$app/tmpu" ] || fail "the staging folder tmpu stayed"
help=$(cd "$app" && ./zentrik </dev/null 2>&1) || fail "the upgraded client ended with status $?"
grep -q "^Aplikace: Zentrik, verze $version," <<<"$help" || fail "the upgraded client does not start: $help"
echo "release check: upgrade to $offered installed, the client starts again"

release_check_passed
