#!/usr/bin/env bash
# 7-Zip's own LZMA2 encoder (public-domain C sources) as a static library, for the archive
# writer's compressible blocks: built from Debian's `7zip` source package, for Linux and, with
# --windows, for Windows with the MinGW-w64 cross compiler (scripts/setup-windows.sh installs it).
#
#   scripts/setup-7zip-encoder.sh [--windows]
#
# Each library lands in a cache folder keyed by the source version, this recipe and the
# compiler ($ZENTRIK_7ZIP_CACHE, default ~/.cache/zentrik-7zip/<platform>-<key>/, holding
# include/ and lib/lib7zipenc.a); a key that exists is reused without fetching or building
# anything. build/7zip-encoder/<platform> in the repository points at it, which is where
# cmake/Find7ZipEncoder.cmake looks.
#
# The source package is fetched with apt-get through a deb-src list of our own, derived at run
# time from the machine's apt sources (the same entries with the type deb-src); the machine's
# apt configuration and package lists are left untouched. An interrupted run resumes: the
# fetched sources stay in the cache's work folder until a library of that version is built.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
# Bump when the recipe below changes what it produces.
recipe=1
platforms=(linux)
[ "${1:-}" = "--windows" ] && platforms+=(windows)

# The C files the encoder needs: the LZMA2 and LZMA encoders, the match finder and the CPU
# feature checks of the match finder's fast paths (the caller brings its own allocator). Built
# single-threaded (Z7_ST): the archive writer runs one encoder per core itself, so neither
# 7-Zip's thread wrappers nor its block coder threads are wanted.
sources=(Lzma2Enc.c LzmaEnc.c LzFind.c LzFindOpt.c CpuArch.c)
headers=(Lzma2Enc.h LzmaEnc.h 7zTypes.h)
cflags=(-O2 -DNDEBUG -DZ7_ST -fno-strict-aliasing -ffunction-sections -fdata-sections)

cache_root=${ZENTRIK_7ZIP_CACHE:-$HOME/.cache/zentrik-7zip}
mkdir -p "$cache_root" "$repo/build/7zip-encoder"
# One run at a time per cache: worktrees share it.
exec 9>"$cache_root/.lock"
flock 9

# The version of `7zip` this machine's package lists offer (the same upstream as the 7z the
# tests run), read without network so that a cached library is found offline.
version=$(apt-cache policy 7zip 2>/dev/null | sed -n 's/^[[:space:]]*Candidate:[[:space:]]*//p')
if [ -z "$version" ] || [ "$version" = "(none)" ]; then
  echo "setup-7zip-encoder: no 7zip package in the package lists; run apt-get update first" >&2
  exit 1
fi

compiler_of() {
  case $1 in
    linux) echo "${CC:-cc}" ;;
    windows) echo x86_64-w64-mingw32-gcc-posix ;;
  esac
}

compiler_version() { "$1" -dumpfullversion 2>/dev/null || "$1" -dumpversion; }

key_of() {
  local cc
  cc=$(compiler_of "$1")
  printf 'recipe %s; %s; %s %s; 7zip %s; %s; %s' "$recipe" "$1" "$cc" "$(compiler_version "$cc")" "$version" \
    "${sources[*]} ${headers[*]}" "${cflags[*]}" | sha256sum | cut -c1-16
}

todo=()
for p in "${platforms[@]}"; do
  prefix=$cache_root/$p-$(key_of "$p")
  if [ -f "$prefix/.complete" ]; then
    ln -sfn "$prefix" "$repo/build/7zip-encoder/$p"
    echo "setup-7zip-encoder: $p library cached in $prefix"
  else
    todo+=("$p")
  fi
done
[ ${#todo[@]} -eq 0 ] && exit 0

# ---- the source package, through a deb-src list of our own ---------------------------------
work=$cache_root/work-$version
mkdir -p "$work"
if [ ! -f "$work/.done-fetch" ]; then
  . "$repo/scripts/lib/deb_src.sh"
  rm -rf "$work/apt"
  deb_src_prepare "$work/apt"
  echo "setup-7zip-encoder: reading the source package index"
  apt-get "${deb_src_apt[@]}" update -qq
  # The candidate's version, or the archive's newest source of 7zip.
  fetched=$(deb_src_fetch "$work/src" 7zip "$version")
  rm -rf "$work/apt"
  printf '%s' "$fetched" > "$work/.done-fetch"
  echo "setup-7zip-encoder: fetched 7zip $fetched"
fi
c_dir=$(find "$work/src" -mindepth 2 -maxdepth 2 -type d -name C | head -n 1)
[ -n "$c_dir" ] || { echo "setup-7zip-encoder: no C folder in the 7zip sources" >&2; exit 1; }

# ---- one static library per platform --------------------------------------------------------
for p in "${todo[@]}"; do
  key=$(key_of "$p")
  prefix=$cache_root/$p-$key
  cc=$(compiler_of "$p")
  ar=ar
  [ "$p" = windows ] && ar=x86_64-w64-mingw32-ar
  build=$work/build-$p
  rm -rf "$build" "$prefix"
  mkdir -p "$build" "$prefix/lib" "$prefix/include"
  objects=()
  for s in "${sources[@]}"; do
    o=$build/${s%.c}.o
    "$cc" "${cflags[@]}" -c "$c_dir/$s" -o "$o"
    objects+=("$o")
  done
  "$ar" rcs "$prefix/lib/lib7zipenc.a" "${objects[@]}"
  for h in "${headers[@]}"; do cp "$c_dir/$h" "$prefix/include/"; done
  printf 'recipe %s; %s; %s %s\nbuilt from 7zip %s: %s\n' "$recipe" "$p" "$cc" "$(compiler_version "$cc")" \
    "$(cat "$work/.done-fetch")" "${sources[*]}" > "$prefix/.complete"
  ln -sfn "$prefix" "$repo/build/7zip-encoder/$p"
  echo "setup-7zip-encoder: $p library built into $prefix"
done
rm -rf "$work"
