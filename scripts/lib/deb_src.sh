# Debian source packages for the setup scripts, sourced: fetched with apt-get through a deb-src
# list of our own, derived at run time from the machine's apt sources (the same entries with
# the type deb-src). The machine's apt configuration and package lists are left untouched.
#
#   deb_src_prepare <apt folder>     # the list and apt's state live there; sets deb_src_apt
#   apt-get "${deb_src_apt[@]}" update -qq
#   fetched=$(deb_src_fetch <into folder> <source package> <version>)

# Writes the list below Dir (afresh: the machine's sources may have changed; the package index
# already read there is kept) and sets deb_src_apt to the apt-get options that use it.
deb_src_prepare() {
  local dir=$1 f
  rm -rf "$dir/parts"
  mkdir -p "$dir/parts" "$dir/lists/partial" "$dir/cache/archives/partial"
  : >"$dir/sources.list"
  local one_line_lists=()
  [ -f /etc/apt/sources.list ] && one_line_lists+=(/etc/apt/sources.list)
  for f in /etc/apt/sources.list.d/*.list; do [ -f "$f" ] && one_line_lists+=("$f"); done
  for f in "${one_line_lists[@]}"; do
    sed -nE 's/^[[:space:]]*deb([[:space:]]+)/deb-src\1/p' "$f" >>"$dir/sources.list"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # deb822 stanzas: the same entries with the type deb-src (disabled stanzas stay disabled).
    sed -E 's/^Types:.*$/Types: deb-src/' "$f" >"$dir/parts/$(basename "$f")"
  done
  deb_src_apt=(
    -o "Dir::Etc::sourcelist=$dir/sources.list"
    -o "Dir::Etc::sourceparts=$dir/parts"
    -o "Dir::State::Lists=$dir/lists"
    -o "Dir::Cache=$dir/cache"
    -o "APT::Sandbox::User=root"
  )
}

# Unpacks Package's source into a fresh folder Into and prints the version fetched: Version
# when the archive still has it, otherwise its newest (a point release of the same upstream
# version, as a rule).
deb_src_fetch() {
  local into=$1 package=$2 version=$3 dsc
  rm -rf "$into" && mkdir -p "$into" || return 1
  if (cd "$into" && apt-get "${deb_src_apt[@]}" source -qq "$package=$version" >/dev/null 2>&1); then
    echo "$version"
    return 0
  fi
  rm -rf "$into" && mkdir -p "$into" || return 1
  (cd "$into" && apt-get "${deb_src_apt[@]}" source -qq "$package" >/dev/null) || return 1
  dsc=$(ls "$into"/*.dsc) || return 1
  basename "$dsc" .dsc | sed 's/^[^_]*_//'
}
