#!/usr/bin/env bash
# Transfers orders to the sandbox with the built client, then does the same work with the
# usual tools on the same files, twice: `7z a -t7z -mx4 -v150m` and `7z a -t7z -mx1 -v150m`
# (7-Zip's fastest level), each followed by one `curl -F` request per volume (with the opening
# and closing requests, so that the sandbox accepts the order). Three
# orders, each generated from a fixed seed (generate.py):
#   pdf    about 200 MB of PDF-like documents (mostly streams that do not compress);
#   text   about 100 MB of plain text (invoices and prose; 7-Zip packs it to about 0.3);
#   small  3 000 small PDF-like documents, about 90 MB in all.
# For each order it prints the time ratio ours / baseline and our archive's size as a fraction
# of 7-Zip's (all volumes) against both levels, the packing alone (ours from the transfer log,
# 7z without the uploads), the peak memories (ours; 7z and curl), and the most disk our run
# used outside its volumes: files under TMPDIR (pointed at an empty folder), files in the -t
# folder other than volumes, and deleted files the client still held open, sampled every
# 50 ms (watch_disk.py) in a second, untimed run of the same order. The logs (application
# and order) go to a folder of their own and are not counted; their size is shown beside. A
# table of all orders closes the run.
#
#   bench/orders/run.sh [BUILD_DIR] [ORDERS] [SIZE_MB]
#
# BUILD_DIR is a build configured from the sandbox preset (default: build/sandbox); the
# sandbox is started on that build's production port. ORDERS is pdf, text, small, a list of
# them joined by commas, or all (the default). SIZE_MB is the size of the PDF-like order,
# 200 by default; the other orders scale with it (text 100 MB and small 90 MB at 200), the
# number of small documents stays 3 000. ORDERS and SIZE_MB may come in either order, so
# `run.sh build/sandbox 20` runs all three orders at a tenth of their size.
#
# Checks, for our transfer of every order: every document arrives byte for byte (SHA-256 as
# the sandbox reports it) and, with more than one volume, the first is 157 286 400 bytes.
# Exits non-zero when a transfer or a check fails. Run it under
# `flock /tmp/zentrik-sandbox-ports.lock`, since the sandbox's ports are fixed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$repo/build/sandbox}" && pwd)
shift || true
orders=all size_mb=200
for arg in "$@"; do
  case $arg in
    '' ) ;;
    *[!0-9.]* ) orders=$arg ;;
    * ) size_mb=$arg ;;
  esac
done
[ "$orders" = all ] && orders=pdf,text,small
IFS=, read -r -a order_list <<<"$orders"
for o in "${order_list[@]}"; do
  case $o in pdf|text|small) ;; *) echo "unknown order: $o (pdf, text, small or all)" >&2; exit 2 ;; esac
done
scale=$(awk -v s="$size_mb" 'BEGIN { if (s <= 0) exit 1; printf "%.6f", s / 200 }') \
  || { echo "SIZE_MB must be a positive number" >&2; exit 2; }

bin=$build/bin
for tool in "$bin/zentrik" "$bin/zentrik-sandbox" /usr/bin/7z /usr/bin/curl /usr/bin/time python3 sha256sum awk; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done

config=$build/generated/zentrik_config.h
base=$(sed -n 's/.*ProductionUrl = "\(.*\)";/\1/p' "$config")
port=${base##*:}
ca=$(sed -n 's/.*CaFile = "\(.*\)";/\1/p' "$config")
url="$base/commandApi/common.php"

work=$(mktemp -d "${TMPDIR:-/tmp}/zentrik-bench-XXXXXX")
sandbox_pid=
stop_sandbox() {
  if [ -n "$sandbox_pid" ]; then
    kill "$sandbox_pid" 2>/dev/null || true
    wait "$sandbox_pid" 2>/dev/null || true
    sandbox_pid=
  fi
}
cleanup() {
  stop_sandbox
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() { echo "FAILED: $*" >&2; exit 1; }

# Runs a command under /usr/bin/time; afterwards $took holds its elapsed seconds and $peak
# its peak resident set in KiB (the "Maximum resident set size" of `time -v`).
measure() {
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@"
  read -r took peak <"$work/time.txt"
}

start_sandbox() {
  "$bin/zentrik-sandbox" --data "$1" --port "$port" --test-port "$((port + 1))" >"$1.log" 2>&1 &
  sandbox_pid=$!
  for _ in $(seq 100); do grep -q ready "$1.log" && break; sleep 0.1; done
  grep -q ready "$1.log" || { cat "$1.log"; fail "the sandbox did not start"; }
}

sum_sizes() { [ $# -eq 0 ] && echo 0 || stat -c %s -- "$@" | awk '{ s += $1 } END { print s + 0 }'; }

results=$work/results.txt
: >"$results"

# The usual tools on the same documents: `7z a -t7z -mxLEVEL -v150m`, then the three steps of
# the order service with one `curl -F` request per volume. Sets base_s (all of it), zip_s and
# zip_kb (7z alone), curl_kb, base_arch and base_volumes.
baseline() {
  local level=$1 name=$2 dir=$3 ext=$4 start end hash v
  echo "== baseline: 7z a -t7z -mx$level -v150m, then curl -F per volume"
  rm -rf "$dir/base"
  mkdir -p "$dir/base"
  curl_kb=0
  start=$(date +%s.%N)
  measure 7z a -t7z -mx"$level" -v150m "$dir/base/order.7z" "$dir/docs/"*."$ext" >/dev/null || fail "7z failed ($name)"
  zip_s=$took zip_kb=$peak
  hash=$(curl -sS --cacert "$ca" -F krok=1 -F typvystupu=xml -F user=demo -F passwd=demo123 -F jobzak= \
    -F "poznamka=bench $name" -F standzak=STD1 -F "aplikace_info=curl" "$url" | sed -n 's/.*<hash>\(.*\)<\/hash>.*/\1/p')
  [ ${#hash} -eq 40 ] || fail "no hash from the sandbox ($name)"
  for v in "$dir/base/order.7z."*; do
    measure curl -sS --cacert "$ca" -F krok=2 -F typvystupu=xml -F "hash=$hash" -F "soubor=@$v" "$url" \
      -o "$dir/answer.xml"
    grep -q '<hodnota>0</hodnota>' "$dir/answer.xml" || { cat "$dir/answer.xml"; fail "volume $v refused ($name)"; }
    [ "$peak" -gt "$curl_kb" ] && curl_kb=$peak
  done
  curl -sS --cacert "$ca" -F krok=3 -F typvystupu=xml -F "hash=$hash" "$url" | grep -q '<hodnota>0</hodnota>' \
    || fail "the baseline's order was not closed ($name)"
  end=$(date +%s.%N)
  base_s=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }')
  base_volumes=$(ls "$dir/base" | wc -l)
  base_arch=$(sum_sizes "$dir/base/order.7z."*)
}

run_order() {
  local name=$1 dir=$work/$1 ext=pdf
  [ "$name" = text ] && ext=txt
  mkdir -p "$dir"
  echo
  echo "=== order '$name' (scale $scale)"
  python3 "$here/generate.py" "$name" "$dir/docs" "$scale"
  local docs bytes
  docs=$(find "$dir/docs" -type f | wc -l)
  bytes=$(sum_sizes "$dir/docs/"*)

  start_sandbox "$dir/data"
  local order=$dir/zakazka.cfg
  {
    echo "jmeno=demo"; echo "heslo=demo123"; echo "standzak=STD1"; echo "poznamka=bench $name"
    echo "soubor=$dir/docs/*.$ext"
  } >"$order"

  # Timed alone: the disk watcher samples every 50 ms and would take CPU from our run (about
  # a tenth of the packing's time on two cores) that the baselines' runs keep. The disk is
  # watched in a second run of ours below.
  echo "== ours: zentrik orvel"
  mkdir -p "$dir/t" "$dir/tmpdir" "$dir/logs"
  TMPDIR=$dir/tmpdir /usr/bin/time -f "%e %M" -o "$dir/ours_time.txt" \
    "$bin/zentrik" orvel -f="$order" -t="$dir/t" -l="$dir/logs" -lf="$dir/logs" >"$dir/ours.out" 2>&1 \
    || { cat "$dir/ours.out"; fail "zentrik orvel ended with an error ($name)"; }
  local ours_s ours_kb
  read -r ours_s ours_kb < <(tail -n1 "$dir/ours_time.txt")
  cat "$dir/ours.out"
  grep -q "byla uzavřena pod číslem" "$dir/ours.out" || fail "the order '$name' did not go through"
  local logs_b
  logs_b=$(find "$dir/logs" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')

  "$bin/zentrik-sandbox" --data "$dir/data" --list >"$dir/inventory.txt"
  local ours_volumes first_volume entries ours_arch
  ours_volumes=$(grep -c '^volume ' "$dir/inventory.txt" || true)
  first_volume=$(grep -m1 '^volume ' "$dir/inventory.txt" | sed 's/.* size=\([0-9]*\).*/\1/')
  ours_arch=$(sed -n 's/^volume .* size=\([0-9]*\) .*/\1/p' "$dir/inventory.txt" | awk '{ s += $1 } END { print s + 0 }')
  entries=$(grep -c '^entry ' "$dir/inventory.txt" || true)
  echo "volumes: $ours_volumes ($ours_arch bytes), first volume $first_volume bytes; entries: $entries of $docs documents"
  [ "$entries" -eq "$docs" ] || fail "$((docs - entries)) entries missing ($name)"
  if [ "$ours_volumes" -gt 1 ] && [ "$first_volume" -ne 157286400 ]; then
    fail "the first volume is $first_volume bytes, not 157286400 ($name)"
  fi
  # Every document arrived byte for byte: the sandbox's list of (SHA-256, name) equals ours.
  (cd "$dir/docs" && sha256sum -- *) | awk '{ print $1, $2 }' | sort >"$dir/sent.txt"
  sed -n 's/^entry .* sha256=\([0-9a-f]*\) name=\(.*\)$/\1 \2/p' "$dir/inventory.txt" | sort >"$dir/arrived.txt"
  diff -q "$dir/sent.txt" "$dir/arrived.txt" >/dev/null || {
    diff "$dir/sent.txt" "$dir/arrived.txt" | head -n 10 >&2 || true
    fail "documents differ after the transfer ($name)"
  }

  # The same order again, watched: the most disk it uses outside its volumes.
  echo "== ours again, the disk watched"
  mkdir -p "$dir/logs2"
  python3 "$here/watch_disk.py" "$dir/disk.txt" "$dir/tmpdir" "$dir/t" -- \
    "$bin/zentrik" orvel -f="$order" -t="$dir/t" -l="$dir/logs2" -lf="$dir/logs2" >"$dir/ours2.out" 2>&1 \
    || { cat "$dir/ours2.out"; fail "zentrik orvel ended with an error, watched ($name)"; }
  grep -q "byla uzavřena pod číslem" "$dir/ours2.out" || fail "the watched order '$name' did not go through"
  local outside tmp_b t_b unl_b
  read -r outside tmp_b t_b unl_b < <(sed 's/[a-z_]*=//g' "$dir/disk.txt")

  # Our packing alone: from "[110] Komprese dat" to "[120] Spojení k serveru" in the order's
  # transfer log (times of day with milliseconds).
  local pack_s
  pack_s=$(cat "$dir/logs/"*.log | awk '
    function secs(line) { return substr(line, 12, 2) * 3600 + substr(line, 15, 2) * 60 + substr(line, 18, 6) }
    /\[110\] / && !a { a = secs($0) } /\[120\] / && !b { b = secs($0) }
    END { if (a && b) { d = b - a; if (d < 0) d += 86400; printf "%.2f", d } else print "nan" }')

  baseline 4 "$name" "$dir" "$ext"
  local b4_s=$base_s b4_zip=$zip_s b4_zip_kb=$zip_kb b4_curl_kb=$curl_kb b4_arch=$base_arch b4_volumes=$base_volumes
  baseline 1 "$name" "$dir" "$ext"
  local b1_s=$base_s b1_zip=$zip_s b1_zip_kb=$zip_kb b1_curl_kb=$curl_kb b1_arch=$base_arch b1_volumes=$base_volumes
  stop_sandbox

  local row
  row=$(awk -v n="$name" -v d="$docs" -v by="$bytes" -v os="$ours_s" -v ps="$pack_s" -v oa="$ours_arch" \
    -v b1s="$b1_s" -v b1z="$b1_zip" -v b1a="$b1_arch" -v b4s="$b4_s" -v b4z="$b4_zip" -v b4a="$b4_arch" \
    -v ok="$ours_kb" -v zk="$(( b1_zip_kb > b4_zip_kb ? b1_zip_kb : b4_zip_kb ))" \
    -v ck="$(( b1_curl_kb > b4_curl_kb ? b1_curl_kb : b4_curl_kb ))" -v out="$outside" -v lg="$logs_b" 'BEGIN {
      printf "%s %d %.1f %.2f %.2f %.3f %.4f %.2f %.3f %.4f %.1f %.1f %.1f %d %d %.2f %.2f %.3f %.2f %.3f %.4f\n",
        n, d, by / 1e6, os, b1s, os / b1s, oa / b1a, b4s, os / b4s, oa / b4a, ok / 1024, zk / 1024, ck / 1024,
        out, lg, ps, b1z, ps / b1z, b4z, ps / b4z, oa / by }')
  echo "$row" >>"$results"
  echo
  echo "== result '$name' ($docs documents, $bytes bytes)"
  echo "$row" | awk -v ov="$ours_volumes" -v oa="$ours_arch" -v b1a="$b1_arch" -v b1v="$b1_volumes" \
    -v b4a="$b4_arch" -v b4v="$b4_volumes" -v tb="$tmp_b" -v tt="$t_b" -v ub="$unl_b" '{
      printf "against -mx1:              time %.3f (ours %.2f s; 7z -mx1 + curl %.2f s), size %.4f (ours %d bytes in %d volumes; 7-Zip %d in %d)\n", $6, $4, $5, $7, oa, ov, b1a, b1v
      printf "against -mx4:              time %.3f (7z -mx4 + curl %.2f s), size %.4f (7-Zip %d bytes in %d volumes)\n", $9, $8, $10, b4a, b4v
      printf "packing alone:             ours %.2f s; 7z -mx1 %.2f s (%.3f), 7z -mx4 %.2f s (%.3f); ours/input %.4f\n", $16, $17, $18, $19, $20, $21
      printf "peak memory:               ours %.1f MiB; 7z %.1f MiB, curl %.1f MiB\n", $11, $12, $13
      printf "disk outside the volumes:  %d bytes at most (TMPDIR %d, -t folder %d, deleted but open %d); logs %d bytes\n", $14, tb, tt, ub, $15 }'
  rm -rf "$dir"
}

for o in "${order_list[@]}"; do
  run_order "$o"
done

echo
echo "=== summary (PDF-like order $size_mb MB; ratios against 7z a -t7z -mx1 / -mx4 -v150m + curl -F of the same run)"
awk 'BEGIN {
    printf "%-6s %5s %6s %7s %7s %6s %7s %7s %6s %7s %6s %6s %6s %10s %8s\n", "order", "docs", "MB", "ours s",
      "mx1 s", "t/mx1", "sz/mx1", "mx4 s", "t/mx4", "sz/mx4", "ours M", "7z M", "curl M", "outside B", "logs B" }
  { printf "%-6s %5d %6.1f %7.2f %7.2f %6.3f %7.4f %7.2f %6.3f %7.4f %6.1f %6.1f %6.1f %10d %8d\n",
      $1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15 }' "$results"
echo
echo "packing alone (ours: [110] to [120] of the transfer log; 7z a without the uploads)"
awk 'BEGIN { printf "%-10s %7s %7s %6s %7s %6s %9s\n", "order", "ours s", "mx1 s", "t/mx1", "mx4 s", "t/mx4", "ours/in" }
  { printf "%-10s %7.2f %7.2f %6.3f %7.2f %6.3f %9.4f\n", $1 " pack", $16, $17, $18, $19, $20, $21 }' "$results"
echo
echo "t/mxN = ours / (7z a -mxN + curl); sz/mxN = our archive / 7-Zip's; M = peak MiB; outside B = most bytes on disk outside the volumes (TMPDIR, -t folder, deleted-but-open files; logs apart)"
echo "aims against -mx1: time <= 0.3 (pdf), 1.0 (text), 0.5 (small); size <= 1.0 (all); ours M <= 256; outside B = 0"
