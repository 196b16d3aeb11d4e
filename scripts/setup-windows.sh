#!/usr/bin/env bash
# Everything the Windows build needs on this Debian machine: the MinGW-w64 cross compiler and
# Wine from Debian's packages, and static Windows builds of curl (Schannel), pugixml, liblzma,
# libarchive and GoogleTest made from Debian's own source packages -- the same versions the
# Linux build links against.
#
# The libraries land in a cache folder keyed by their source versions and the toolchain
# ($ZENTRIK_WINDOWS_CACHE, default ~/.cache/zentrik-windows/<key>/); a key that exists is
# reused without building anything. build/windows-deps in the repository points at it, which
# is where the toolchain file looks.
#
# Source packages are fetched with apt-get through a deb-src list of our own, derived at run
# time from the machine's apt sources (the same entries with the type deb-src); the machine's
# apt configuration and package lists are left untouched.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
jobs=${ZENTRIK_JOBS:-2}
# Bump when the recipes below change in a way that changes what they produce.
recipe=1

sudo_cmd=""
[ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"

packages=(g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev wine wine64 dpkg-dev xz-utils)
packages+=(winbind)  # Samba's ntlm_auth, which Wine's NTLM package runs (the NTLM proxy tests)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Source package and version of each library, taken from the Linux development package that
# scripts/setup.sh installed, so both builds use the same code.
declare -A dev_of=(
  [pugixml]=libpugixml-dev [xz-utils]=liblzma-dev [libarchive]=libarchive-dev
  [curl]=libcurl4-openssl-dev [googletest]=libgtest-dev
)
declare -A version
for src in "${!dev_of[@]}"; do
  v=$(dpkg-query -W -f='${source:Version}' "${dev_of[$src]}" 2>/dev/null || true)
  if [ -z "$v" ]; then
    echo "setup-windows: ${dev_of[$src]} is not installed; run scripts/setup.sh first" >&2
    exit 1
  fi
  version[$src]=$v
done

toolchain="gcc $(x86_64-w64-mingw32-g++-posix -dumpfullversion)"
toolchain+=" mingw-w64 $(dpkg-query -W -f='${Version}' mingw-w64-x86-64-dev)"
toolchain+=" zlib $(dpkg-query -W -f='${Version}' libz-mingw-w64-dev)"
key_text="recipe $recipe; $toolchain"
for src in $(printf '%s\n' "${!version[@]}" | sort); do key_text+="; $src ${version[$src]}"; done
key=$(printf '%s' "$key_text" | sha256sum | cut -c1-16)

cache_root=${ZENTRIK_WINDOWS_CACHE:-$HOME/.cache/zentrik-windows}
prefix=$cache_root/$key
mkdir -p "$repo/build"
link_deps() { ln -sfn "$prefix" "$repo/build/windows-deps"; }

if [ -f "$prefix/.complete" ]; then
  link_deps
  echo "setup-windows: dependencies cached in $prefix"
  exit 0
fi

# An interrupted run resumes: every fetched source and every built library leaves a stamp in
# the (equally keyed) work folder, which goes once everything is done.
started=$(date +%s)
work=$cache_root/work-$key
mkdir -p "$work" "$prefix"
done_step() { [ -f "$work/.done-$1" ]; }
mark_done() { touch "$work/.done-$1"; }

# ---- a deb-src list of our own ------------------------------------------------------------
. "$repo/scripts/lib/deb_src.sh"
deb_src_prepare "$work/apt"
if ! done_step index; then
  echo "setup-windows: reading the source package index"
  apt-get "${deb_src_apt[@]}" update -qq
  mark_done index
fi

cd "$work"
declare -A fetched
for src in "${!version[@]}"; do
  if done_step "fetch-$src"; then
    fetched[$src]=$(cat "$work/.done-fetch-$src")
    continue
  fi
  # The installed version, or the archive's newest of that source package.
  fetched[$src]=$(deb_src_fetch "$work/src-$src" "$src" "${version[$src]}")
  echo "setup-windows: fetched $src ${fetched[$src]}"
  printf '%s' "${fetched[$src]}" > "$work/.done-fetch-$src"
done
source_dir() { find "$work/src-$1" -mindepth 1 -maxdepth 1 -type d | head -n 1; }

cmake_cross=(
  -G Ninja
  -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake"
  -DZENTRIK_WINDOWS_DEPS="$prefix"
  -DCMAKE_INSTALL_PREFIX="$prefix"
  -DCMAKE_BUILD_TYPE=Release
  -DBUILD_SHARED_LIBS=OFF
  -DBUILD_TESTING=OFF
)
unset CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER

build() {  # build <name> <source dir> [cmake options...]; then installs into the prefix
  local name=$1 dir=$2
  shift 2
  done_step "$name" && return 0
  rm -rf "$work/build-$name"
  local t=$(date +%s)
  cmake -S "$dir" -B "$work/build-$name" "${cmake_cross[@]}" "$@" > "$work/$name.log" 2>&1 ||
    { tail -n 40 "$work/$name.log"; exit 1; }
  cmake --build "$work/build-$name" -j"$jobs" >> "$work/$name.log" 2>&1 || { tail -n 40 "$work/$name.log"; exit 1; }
  cmake --install "$work/build-$name" >> "$work/$name.log" 2>&1 || { tail -n 40 "$work/$name.log"; exit 1; }
  echo "setup-windows: $name built in $(( $(date +%s) - t )) s"
  mark_done "$name"
}

build pugixml "$(source_dir pugixml)" -DPUGIXML_BUILD_TESTS=OFF

# liblzma only: the xz programs are not needed.
build liblzma "$(source_dir xz-utils)" -DCREATE_XZ_SYMLINKS=OFF -DCREATE_LZMA_SYMLINKS=OFF

build googletest "$(source_dir googletest)" -Dgtest_force_shared_crt=OFF -DINSTALL_GTEST=ON -DBUILD_GMOCK=ON

# curl over Schannel, HTTP and HTTPS only, with none of the optional libraries.
build curl "$(source_dir curl)" \
  -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF \
  -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_USE_LIBPSL=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
  -DCURL_ZLIB=OFF -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DENABLE_UNIX_SOCKETS=OFF \
  -DBUILD_CURL_EXE=OFF -DENABLE_MANUAL=OFF -DCURL_STATICLIB=ON

# libarchive for the upgrade package: the static library only, zlib and liblzma underneath.
# Debian's zlib is built without ZLIB_WINAPI; saying so spares a test program that would
# have to run on the build machine (CMake crashes on it when cross-building).
if ! done_step libarchive; then
  rm -rf "$work/build-libarchive"
  la_dir=$(source_dir libarchive)
  t=$(date +%s)
  cmake -S "$la_dir" -B "$work/build-libarchive" "${cmake_cross[@]}" \
    -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include \
    -DZLIB_WINAPI=0 -DZLIB_WINAPI_WITH_LIB=/usr/x86_64-w64-mingw32/lib/libz.a \
    -DENABLE_ZLIB=ON -DENABLE_LZMA=ON -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF \
    -DENABLE_LIBB2=OFF -DENABLE_LZ4=OFF -DENABLE_LZO=OFF -DENABLE_ZSTD=OFF -DENABLE_BZip2=OFF \
    -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF -DENABLE_WIN32_XMLLITE=OFF -DENABLE_PCREPOSIX=OFF \
    -DENABLE_ICONV=OFF -DENABLE_CNG=OFF -DENABLE_ACL=OFF -DENABLE_XATTR=OFF \
    -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_TEST=OFF -DENABLE_INSTALL=OFF \
    -DPOSIX_REGEX_LIB=NONE > "$work/libarchive.log" 2>&1 || { tail -n 40 "$work/libarchive.log"; exit 1; }
  cmake --build "$work/build-libarchive" -j"$jobs" --target archive_static >> "$work/libarchive.log" 2>&1 ||
    { tail -n 40 "$work/libarchive.log"; exit 1; }
  mkdir -p "$prefix/include" "$prefix/lib"
  cp "$la_dir/libarchive/archive.h" "$la_dir/libarchive/archive_entry.h" "$prefix/include/"
  cp "$work/build-libarchive/libarchive/libarchive.a" "$prefix/lib/libarchive.a" 2>/dev/null ||
    cp "$work/build-libarchive/libarchive/libarchive_static.a" "$prefix/lib/libarchive.a"
  echo "setup-windows: libarchive built in $(( $(date +%s) - t )) s"
  mark_done libarchive
fi

# pkg-config files for the two libraries whose builds install none, so that the project's
# pkg_check_modules finds them; both are static, so their own dependencies are listed.
write_pc() {  # write_pc <name> <description> <cflags> <libs>
  cat > "$prefix/lib/pkgconfig/$1.pc" <<PC
prefix=$prefix
includedir=\${prefix}/include
libdir=\${prefix}/lib

Name: $1
Description: $2
Version: 0
Cflags: -I\${includedir} $3
Libs: -L\${libdir} $4
PC
}
mkdir -p "$prefix/lib/pkgconfig"
[ -f "$prefix/lib/pkgconfig/liblzma.pc" ] || write_pc liblzma "LZMA compression (static)" "-DLZMA_API_STATIC" "-llzma"
write_pc libarchive "Archive reader (static)" "-DLIBARCHIVE_STATIC" "-larchive -llzma -lz"

{
  printf '%s\n' "$key_text"
  for src in $(printf '%s\n' "${!fetched[@]}" | sort); do printf 'built from %s %s\n' "$src" "${fetched[$src]}"; done
} > "$prefix/.complete"
rm -rf "$work"
link_deps
echo "setup-windows: dependencies built in $(( $(date +%s) - started )) s into $prefix"
