#!/usr/bin/env bash
# Builds the Kafka client library the project links, from Debian's own source
# package, once per version, into a cache outside the clone:
#
#   scripts/librdkafka.sh          # builds if needed, prints the prefix
#
# Debian 12's librdkafka (2.0.2) cannot tell a broker's rack, does not
# describe groups of the new consumer protocol and predates fixes to the
# handling of moved group coordinators. The newest version Debian ships
# (unstable or experimental, at least 2.14.2) is taken from its archive: a
# private apt source list (used only for `apt-get source`) names the suites,
# apt checks the Release files against Debian's archive keys and the files
# against the signed Sources index, as it does for every package. The
# upstream tarball inside the package is built with the build dependencies
# from Debian 12's own packages, with our fixes (scripts/patches/librdkafka/)
# applied by `patch`. The prefix is written to librdkafka.prefix in the cache,
# where CMake finds it.
#
# When sourced (scripts/windows-deps.sh does), it only defines the functions
# that fetch Debian source packages and fix librdkafka's source.
#
# Environment:
#   TELDRIX_RDKAFKA_SUITES   Debian suites to take the source from
#                            ("unstable experimental")
#   TELDRIX_RDKAFKA_VERSION  a package version to build instead of the newest
#   TELDRIX_CACHE            cache folder (~/.cache/teldrix)
set -euo pipefail

teldrix_scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
teldrix_cache=${TELDRIX_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/teldrix}
# The oldest version our fixes and the module's requests were written for.
rdkafka_min_version=2.14.2
# The round of our fixes: raised when scripts/patches/librdkafka/ changes, so
# that a build with other fixes gets a prefix of its own.
rdkafka_fix_round=6

teldrix_sudo=()
[[ $(id -u) -eq 0 ]] || teldrix_sudo=(sudo)

# Installs the Debian 12 packages given that are missing.
install_missing() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  echo "installing: ${missing[*]}" >&2
  "${teldrix_sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${teldrix_sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
}

# debian_sources NAME "URI SUITE"...
# Makes a private source list of Debian's archive under the cache (checked
# against debian-archive-keyring), refreshes its indexes and sets apt_opts
# to use it. Kept between runs, so that a refresh downloads only changes; a
# refresh that fails (no network) leaves the last indexes in use.
debian_sources() {
  local name=$1 line
  shift
  install_missing debian-archive-keyring dpkg-dev
  local dir=$teldrix_cache/apt/$name
  mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial"
  : >"$dir/sources.list.new"
  for line in "$@"; do
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://$line main" \
      >>"$dir/sources.list.new"
  done
  mv "$dir/sources.list.new" "$dir/sources.list"
  debian_sources_use "$name"
  # One refresh at a time: other clones may run this at once.
  if ! flock "$dir/lock" apt-get "${apt_opts[@]}" -qq update >"$dir/update.log" 2>&1; then
    if compgen -G "$dir/lists/*Sources*" >/dev/null; then
      echo "warning: cannot refresh the Debian source indexes ($name); using the last ones" >&2
    else
      cat "$dir/update.log" >&2
      echo "cannot read Debian's source indexes ($name)" >&2
      return 1
    fi
  fi
}

# debian_sources_use NAME: sets apt_opts to the private source list NAME made
# before by debian_sources, without refreshing it.
debian_sources_use() {
  local dir=$teldrix_cache/apt/$1
  apt_opts=(
    -o "Dir::Etc::SourceList=$dir/sources.list"
    -o "Dir::Etc::SourceParts=$dir/none"
    -o "Dir::State::Lists=$dir/lists"
    -o "Dir::State::status=/dev/null"
    -o "Dir::Cache=$dir/cache"
    -o "APT::Sandbox::User=root"
  )
}

# debian_source_versions PACKAGE: every version of the source package in the
# private list, newest first.
debian_source_versions() {
  apt-cache "${apt_opts[@]}" showsrc "$1" 2>/dev/null |
    awk -v p="$1" '/^Package: /{ok = ($2 == p)} ok && /^Version: /{print $2}' |
    sort -u | sort -r -V
}

# debian_source_fetch PACKAGE VERSION DIR: downloads the source package (its
# .dsc, tarballs and Debian changes) into DIR and checks it.
debian_source_fetch() {
  mkdir -p "$3"
  (cd "$3" && apt-get "${apt_opts[@]}" -qq source --download-only "$1=$2" >/dev/null)
}

# debian_source_unpack PACKAGE VERSION DIR SRCDIR: unpacks the fetched source
# package, with Debian's own patches applied, into SRCDIR.
debian_source_unpack() {
  local dsc=$3/$1_${2#*:}.dsc
  rm -rf "$4"
  dpkg-source --no-check -x "$dsc" "$4" >/dev/null
}

# rdkafka_resolve_version: the newest librdkafka source package of at least
# rdkafka_min_version in Debian's unstable and experimental suites, or
# TELDRIX_RDKAFKA_VERSION when set.
rdkafka_resolve_version() {
  local suites=${TELDRIX_RDKAFKA_SUITES:-unstable experimental} lines=() s v
  for s in $suites; do lines+=("deb.debian.org/debian $s"); done
  debian_sources rdkafka "${lines[@]}"
  if [[ -n ${TELDRIX_RDKAFKA_VERSION:-} ]]; then
    echo "$TELDRIX_RDKAFKA_VERSION"
    return
  fi
  while read -r v; do
    if dpkg --compare-versions "${v%-*}" ge "$rdkafka_min_version"; then
      echo "$v"
      return
    fi
  done < <(debian_source_versions librdkafka)
  echo "librdkafka.sh: Debian's $suites offer no librdkafka of at least $rdkafka_min_version" >&2
  return 1
}

# rdkafka_fetch VERSION WORK: fetches librdkafka VERSION (from the list that
# rdkafka_resolve_version made) and unpacks its upstream tarball, with our fixes,
# into WORK/build.
rdkafka_fetch() {
  local version=$1 work=$2 upstream=${1%-*}
  debian_sources_use rdkafka
  debian_source_fetch librdkafka "$version" "$work/src"
  local orig
  orig=$(compgen -G "$work/src/librdkafka_$upstream.orig.tar.*" | head -1) ||
    { echo "librdkafka.sh: no upstream tarball in librdkafka $version" >&2; return 1; }
  rm -rf "$work/build"
  mkdir -p "$work/build"
  tar -xf "$orig" -C "$work/build" --strip-components=1
  rdkafka_fix "$work/build"
}

# rdkafka_fix SRCDIR: applies each fix of scripts/patches/librdkafka/ to the
# source tree. A fix the version already carries is skipped; a fix that does
# not apply stops the build.
rdkafka_fix() {
  local p
  for p in "$teldrix_scripts"/patches/librdkafka/*.patch; do
    if patch -d "$1" -p1 -R -s -f --dry-run <"$p" >/dev/null 2>&1; then
      echo "librdkafka: $(basename "$p") is already in this version, skipped" >&2
    elif patch -d "$1" -p1 -s -f --dry-run <"$p" >/dev/null 2>&1; then
      patch -d "$1" -p1 -s -f <"$p" >/dev/null
    else
      echo "librdkafka: our fix $(basename "$p") does not apply to this version;" \
        "port it (or drop it if upstream fixed the fault another way), then raise" \
        "rdkafka_fix_round in scripts/librdkafka.sh" >&2
      return 1
    fi
  done
}

[[ ${BASH_SOURCE[0]} == "$0" ]] || return 0

# What the library is built with, from Debian 12. GSSAPI and the OAuth HTTP
# client are left out: the module speaks PLAIN and SCRAM only.
install_missing build-essential python3 libssl-dev zlib1g-dev libzstd-dev liblz4-dev patch

# The newest version on offer; without the network, the newest one built.
if ! version=$(rdkafka_resolve_version); then
  newest=$(compgen -G "$teldrix_cache/librdkafka-*-teldrix*/.complete" | sort -V | tail -1) || true
  [[ -n $newest ]] || exit 1
  echo "warning: using the librdkafka built before" >&2
  prefix=$(dirname "$newest")
  echo "$prefix" >"$teldrix_cache/librdkafka.prefix"
  echo "$prefix"
  exit 0
fi
upstream=${version%-*}
upstream=${upstream#*:}
prefix=$teldrix_cache/librdkafka-$upstream-teldrix$rdkafka_fix_round

if [[ ! -f $prefix/.complete ]]; then
  work=$teldrix_cache/librdkafka-src
  rm -rf "$work"
  echo "fetching librdkafka $version from Debian" >&2
  rdkafka_fetch "$version" "$work"
  echo "building librdkafka $upstream into $prefix (about a minute)" >&2
  (
    cd "$work/build"
    ./configure --prefix="$prefix" --disable-gssapi --disable-curl >"$work/configure.log" 2>&1 \
      || { tail -20 "$work/configure.log" >&2; exit 1; }
    make -j"$(nproc)" libs >"$work/make.log" 2>&1 || { tail -30 "$work/make.log" >&2; exit 1; }
    rm -rf "$prefix"
    make -C src install >"$work/install.log" 2>&1 || { tail -20 "$work/install.log" >&2; exit 1; }
  )
  touch "$prefix/.complete"
  rm -rf "$work"
fi
echo "$prefix" >"$teldrix_cache/librdkafka.prefix.new"
mv "$teldrix_cache/librdkafka.prefix.new" "$teldrix_cache/librdkafka.prefix"
echo "$prefix"
