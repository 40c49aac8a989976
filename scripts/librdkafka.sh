#!/usr/bin/env bash
# Builds the Kafka client library the project links, from Debian's own source
# package, once per version, into a cache outside the clone:
#
#   scripts/librdkafka.sh          # builds if needed, prints the prefix
#
# Debian 12's librdkafka (2.0.2) cannot tell a broker's rack, does not
# describe groups of the new consumer protocol and predates fixes to the
# handling of moved group coordinators. The newest version Debian ships is
# taken from its archive: a private apt source list (used only for
# `apt-get source`) names the suite, apt checks the Release file against
# Debian's archive keys and the files against the signed Sources index, as it
# does for every package. The upstream tarball inside the package is built
# with the build dependencies from Debian 12's own packages.
#
# Environment:
#   TELDRIX_RDKAFKA_SUITE    Debian suite to take the source from (unstable)
#   TELDRIX_RDKAFKA_VERSION  the package version to build (2.14.2-1)
#   TELDRIX_CACHE            cache folder (~/.cache/teldrix)
set -euo pipefail

suite=${TELDRIX_RDKAFKA_SUITE:-unstable}
version=${TELDRIX_RDKAFKA_VERSION:-2.14.2-1}
cache=${TELDRIX_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/teldrix}
upstream=${version%-*}
# The build carries our own fixes (see fix_coordinator_request below): the
# folder name says which round of them.
prefix=$cache/librdkafka-$upstream-teldrix2

if [[ -f $prefix/.complete ]]; then
  echo "$prefix"
  exit 0
fi

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)

# What the library is built with, from Debian 12. GSSAPI and the OAuth HTTP
# client are left out: the module speaks PLAIN and SCRAM only.
build_deps=(build-essential python3 libssl-dev zlib1g-dev libzstd-dev liblz4-dev debian-archive-keyring)
missing=()
for p in "${build_deps[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing build dependencies: ${missing[*]}" >&2
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi

work=$cache/librdkafka-src
apt_dir=$work/apt
rm -rf "$work"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$work/src"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian $suite main" \
  >"$apt_dir/sources.list"
apt_opts=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o "Dir::Etc::SourceParts=$apt_dir/none"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "APT::Sandbox::User=root"
)

echo "fetching librdkafka $version from Debian $suite" >&2
apt-get "${apt_opts[@]}" -qq update >&2
(cd "$work/src" && apt-get "${apt_opts[@]}" -qq source --download-only "librdkafka=$version" >&2)
orig=$work/src/librdkafka_$upstream.orig.tar.gz
[[ -f $orig ]] || { echo "librdkafka.sh: no $orig in the source package" >&2; exit 1; }

echo "building librdkafka $upstream into $prefix (about a minute)" >&2
mkdir -p "$work/build"
tar -xzf "$orig" -C "$work/build" --strip-components=1

# Two faults of the admin client's coordinator requests abort the process
# ("eonce->refcnt > 0") when a group's coordinator dies under a reading:
# - a request that cannot be sent (its broker's connection dropped at that
#   moment) is finished twice: where the sending fails, and again by the
#   response handler that the failure is handed to. Only the response
#   handler finishes it now.
# - a request whose time ran out while it waited for its coordinator gives up
#   its last reference before the failure is handed to the response handler,
#   which then releases it once more. The response's reference is now taken
#   before the request's is given up.
fix_coordinator_request() {
  python3 - "$1" <<'PY'
import re, sys
path = sys.argv[1]
src = open(path).read()
start = src.index("rd_kafka_admin_coord_request(rd_kafka_broker_t *rkb,")
end = src.index("return err;", start)
body = src[start:end]
body, sent = re.subn(r"if \(err\) \{.*?worker_destroy\(rk, rko,\s*rd_true /\*destroy\*/\);\s*\}",
                     "(void)rk; /* the response handler finishes the request */", body, flags=re.S)
body, held = re.subn(r"(rko\s*=\s*rd_kafka_enq_once_del_source_return\(eonce, \"coordinator request\"\);.*?)"
                     r"(rd_kafka_enq_once_add_source\(eonce, \"coordinator response\"\);)",
                     r"\2\n        \1", body, flags=re.S)
if sent != 1 or held != 1:
    sys.exit("librdkafka.sh: the coordinator request fixes do not apply to this version")
open(path, "w").write(src[:start] + body + src[end:])
PY
}
fix_coordinator_request "$work/build/src/rdkafka_admin.c"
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
echo "$prefix"
