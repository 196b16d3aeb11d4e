# What both release checks do around their own steps, sourced after `set -euo pipefail`: the
# archive the build made, a fresh folder that is kept and named on failure, and the sandbox
# serving a package that upgrades the unpacked installation.
#
#   release_check_begin "<label>" <build folder> <archive extension>
#   ... fail "<why>" ...
#   release_check_sandbox <zentrik-sandbox> <client file name> <unpacked folder>
#   release_check_passed ["<more>"]
. "$(dirname "${BASH_SOURCE[0]}")/sandbox.sh"

# Sets name (the package's file name without extension), version (the project's), archive and
# fresh (a new temporary folder). From here on the end of the script stops the sandbox and
# removes fresh, or keeps and names it unless the check has passed.
release_check_begin() {
  check_label=$1
  local build=$2 extension=$3
  name=$(sed -n 's/^set(CPACK_PACKAGE_FILE_NAME "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
  archive=$build/$name.$extension
  [ -n "$name" ] && [ -f "$archive" ] || { echo "$check_label: no archive $archive" >&2; exit 1; }
  fresh=$(mktemp -d "${TMPDIR:-/tmp}/zentrik-${check_label// /-}.XXXXXX")
  check_passed=0
  trap release_check_finish EXIT
}

release_check_finish() {
  sandbox_stop
  if [ "$check_passed" = 1 ]; then
    rm -rf "$fresh"
  else
    echo "$check_label: FAILED; everything it made is in $fresh" >&2
  fi
}

fail() {
  echo "$check_label: $*" >&2
  exit 1
}

# Starts the sandbox with its data in fresh and a package for the version after this one
# (offered, not yet on offer: sandbox_control "version=$offered"). The package holds the same
# client, so that the installation still runs afterwards, and upgraded-to.txt, which shows that
# the upgrade reached the folder.
release_check_sandbox() {
  local bin=$1 client=$2 app=$3
  offered="${version%.*}.$((${version##*.} + 1))"
  mkdir -p "$fresh/package"
  printf 'apl %s;%s\r\napl upgraded-to.txt;upgraded-to.txt\r\n' "$client" "$client" >"$fresh/package/update.list"
  cp "$app/$client" "$fresh/package/$client"
  echo "$offered" >"$fresh/package/upgraded-to.txt"
  sandbox_start "$bin" "$fresh/sandbox.out" --data "$fresh/sandbox-data" --package-dir "$fresh/package" ||
    fail "$sandbox_error"
}

release_check_passed() {
  check_passed=1
  echo "$check_label: passed${1:+ $1}"
}
