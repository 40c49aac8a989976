#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Quiet and quick
# when everything is already there.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libgrpc++-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler
  libre2-dev libyaml-dev libssl-dev openssl
  libgtest-dev libgmock-dev libbenchmark-dev libfmt-dev libxxhash-dev libicu-dev
  openjdk-17-jre-headless maven
  libcpp-httplib-dev libgraphviz-dev chromium chromium-driver
  clang-16 libclang-rt-16-dev llvm-16 ccache
  shellcheck clang-format-16
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# A JDK from elsewhere (and its Maven) serves as well as Debian's.
if command -v java >/dev/null && command -v mvn >/dev/null; then
  missing=("${missing[@]/openjdk-17-jre-headless}")
  missing=("${missing[@]/maven}")
fi
read -ra missing <<<"${missing[*]}"
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# The Kafka client library is built from Debian's source package, once.
bash "$(dirname "${BASH_SOURCE[0]}")/librdkafka.sh" >/dev/null
