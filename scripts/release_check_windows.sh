#!/usr/bin/env bash
# Checks the Windows release zip as a user gets it: builds it from the windows preset, unpacks
# it into a fresh folder whose name holds a blank and Czech letters, and from there, under Wine
# against the Linux build's sandbox, closes an order, submits a shipment and installs an
# upgrade. The sandbox listens on the build's fixed ports: run one check (or test run) at a
# time. ZENTRIK_SKIP_WINDOWS=1 skips it, as it skips the Windows suite.
# Exit status 0 when everything held; the fresh folder is kept on failure and named.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
if [ "${ZENTRIK_SKIP_WINDOWS:-0}" = "1" ]; then
  echo "windows release check: skipped (ZENTRIK_SKIP_WINDOWS=1)"
  exit 0
fi
# Wine reads the Linux file names and arguments in the locale's character set.
export LC_ALL=C.UTF-8
started=$(date +%s)

cmake --preset sandbox >/dev/null
cmake --build --preset sandbox -j2 --target zentrik-sandbox >/dev/null
cmake --preset windows >/dev/null
cmake --build --preset windows -j2 --target package >/dev/null

build=$root/build/windows
sandbox_bin=$root/build/sandbox/bin/zentrik-sandbox
. scripts/lib/release_check.sh
release_check_begin "windows release check" "$build" zip

app="$fresh/Zentrik zkouška čřž"
# The same folder as the Windows programs see it (Wine shows the Linux root as drive Z:).
winapp="Z:${app//\//\\}"
# Runs zentrik.exe of the unpacked folder by its full Windows path, from that folder, as a
# Windows shell would; prints its output without the CR of its line ends.
client() {
  local input=$1
  shift
  (cd "$app" && printf '%s' "$input" | timeout -k 5 90 "$root/scripts/wine-run.sh" "$winapp\\zentrik.exe" "$@" 2>&1) |
    tr -d '\r'
  return "${PIPESTATUS[0]}"
}

# --- the zip: the programs and the README, no folder around them ----------------------------
mkdir "$app"
(cd "$app" && cmake -E tar xf "$archive")
[ "$(cd "$app" && ls -A | sort | tr '\n' ' ')" = "README.md update.exe zentrik.exe " ] ||
  fail "unexpected contents: $(ls -A "$app" | tr '\n' ' ')"
./scripts/check-windows-version.sh "$build" "$app" >/dev/null || fail "the unpacked programs lack their resources"
echo "windows release check: $name.zip unpacked into $app"

# --- the sandbox, serving a package that upgrades the unpacked installation ------------------
release_check_sandbox "$sandbox_bin" zentrik.exe "$app"

# --- an order with Czech names, from the unpacked folder -------------------------------------
mkdir -p "$app/doklady"
printf 'Faktura č. 1\r\n' >"$app/doklady/faktura č. 1.txt"
printf 'Příloha\r\n' >"$app/doklady/příloha.txt"
printf 'jmeno=demo\r\nheslo=demo123\r\nstandzak=STANDARD\r\npoznamka=Zkouška vydání\r\nsoubor=doklady\\faktura č. 1.txt\r\nsoubor=%s\\doklady\\příloha.txt\r\n' \
  "$winapp" >"$app/zakázka.cfg"
console=$(client "" orvel -f=zakázka.cfg) || fail "orvel: exit status $?: $console"
grep -q '^Zakázka zakázka.cfg byla uzavřena pod číslem ZK' <<<"$console" || fail "orvel did not close the order: $console"
[ -f "$app/zakázka.cfg.ok" ] || fail "orvel left no zakázka.cfg.ok"
"$sandbox_bin" --data "$fresh/sandbox-data" --list | grep -q '^order ZK' || fail "the sandbox holds no closed order"
ls "$app/logs/"*.log >/dev/null 2>&1 || fail "no application log in the unpacked folder"
echo "windows release check: order closed ($(grep -o 'ZK[0-9]*' <<<"$console" | head -n 1))"

# --- a shipment, from the unpacked folder ----------------------------------------------------
printf '<?xml version="1.0" encoding="UTF-8"?>\n<zasilky><zasilka id="1"><adresat><jmeno>Jan Novák</jmeno></adresat></zasilka></zasilky>\n' \
  >"$app/zásilka.xml"
console=$(client "" kalvio -u=demo -p=demo123 -f=zásilka.xml) || fail "kalvio: exit status $?: $console"
grep -q '^Zásilka byla založena pod číslem KZ' <<<"$console" || fail "kalvio did not submit the shipment: $console"
grep -q '<kod_objednavky>KZ[0-9]*</kod_objednavky>' "$app/zásilka.xml.ok.xml" 2>/dev/null ||
  fail "kalvio left no answer in zásilka.xml.ok.xml"
echo "windows release check: shipment submitted ($(grep -o 'KZ[0-9]*' <<<"$console" | head -n 1))"

# --- an upgrade, from the unpacked folder ----------------------------------------------------
sandbox_control "version=$offered" >/dev/null ||
  fail "the sandbox did not take the version"
console=$(client "" upgrade) || fail "upgrade: exit status $?: $console"
# update.exe runs on in a console of its own after the client has gone.
for _ in $(seq 1 300); do
  [ -e "$app/tmpu" ] || [ -e "$app/zentrik.exe.backup.exe" ] || break
  sleep 0.1
done
[ "$(cat "$app/upgraded-to.txt" 2>/dev/null)" = "$offered" ] || fail "the package did not reach the folder: $console"
[ ! -e "$app/tmpu" ] || fail "the staging folder tmpu stayed"
[ ! -e "$app/zentrik.exe.backup.exe" ] || fail "the backup zentrik.exe.backup.exe stayed"
log=$(cat "$app/logs/"*.log)
! grep -q 'Aktualizace selhala' <<<"$log" || fail "the application log reports a failed upgrade"
help=$(client $'\r\n') || fail "the upgraded client ended with status $?"
grep -q "^Aplikace: Zentrik, verze $version," <<<"$help" || fail "the upgraded client does not start: $help"
echo "windows release check: upgrade to $offered installed, the client starts again"

release_check_passed "in $(($(date +%s) - started)) s"
