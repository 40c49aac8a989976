#!/usr/bin/env bash
# Cross-builds the libraries of the Windows program with Debian 12's
# MinGW-w64 compiler (GCC 12, POSIX threads), as static libraries, into a
# prefix outside the clone that every later run and clone reuses:
#
#   scripts/windows-deps.sh        # builds what is missing, prints the prefix
#
# and then, in the clone:
#
#   cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#     -DTELDRIX_WINDOWS_DEPS="$(bash scripts/windows-deps.sh | tail -1)"
#
# Debian has no MinGW builds of these libraries. Each one is built from
# Debian 12's own source package (its newest version in bookworm or
# bookworm-updates), fetched with `apt-get source`
# through a private source list checked against Debian's archive keys (see
# debian_sources in librdkafka.sh), with Debian's patches applied. The Kafka
# client is the one scripts/librdkafka.sh builds for Linux: the same source
# package from unstable and the same fixes. A library that needs a change to
# build with MinGW gets it from a patch under scripts/patches/<package>/.
# Code generation stays on the build machine: Debian 12's protoc and
# grpc_cpp_plugin, of the same versions as the libraries built here.
#
# The prefix is named after a digest of the versions, the compiler and
# windows_deps_round (raised when the way a library is built changes). Each
# library has its own completion stamp, which names its recipe (our patches
# included: new fixes of librdkafka rebuild librdkafka alone), so that an
# interrupted run resumes
# where it stopped and a build can use the first libraries while the later
# ones build. The time of each library's first build is printed; its log is
# kept in the prefix (.logs/), and its tail is shown when it fails.
#
# Environment:
#   TELDRIX_CACHE   cache folder (~/.cache/teldrix)
#   TELDRIX_JOBS    parallel compile jobs (the number of cores)
#   TELDRIX_WINDOWS_DEPS_STATUS  a file to keep up to date with what is ready
#   TELDRIX_WINDOWS_DEPS_ONLY    build only these packages (to try a recipe)
# $triple, a constant without spaces, stands unquoted in tool names.
# shellcheck disable=SC2086
set -euo pipefail

# shellcheck source=scripts/librdkafka.sh
source "$(dirname "${BASH_SOURCE[0]}")/librdkafka.sh"
root=$(cd "$teldrix_scripts/.." && pwd)
jobs=${TELDRIX_JOBS:-$(nproc)}
triple=x86_64-w64-mingw32
windows_deps_round=1

# In the order they are built: the gRPC stack first.
packages=(zlib openssl abseil c-ares re2 protobuf grpc fmtlib googletest libyaml xxhash
  libzstd lz4 librdkafka icu)

install_missing g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools \
  cmake ninja-build make perl python3 pkg-config patch unicode-data \
  protobuf-compiler protobuf-compiler-grpc

declare -A version
version[librdkafka]=$(rdkafka_resolve_version)
# Debian 12 as of its last point release, which carries the security fixes.
debian_sources bookworm "deb.debian.org/debian bookworm" "deb.debian.org/debian bookworm-updates"
for p in "${packages[@]}"; do
  [[ $p == librdkafka ]] && continue
  version[$p]=$(debian_source_versions "$p" | head -1)
  [[ -n ${version[$p]} ]] || { echo "windows-deps.sh: no source package $p in bookworm" >&2; exit 1; }
done

key=$(
  for p in "${packages[@]}"; do echo "$p=${version[$p]}"; done
  dpkg-query -W -f='${Package}=${Version}\n' g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
  echo "round $windows_deps_round"
)
prefix=$teldrix_cache/windows-$(sha256sum <<<"$key" | cut -c1-12)
mkdir -p "$prefix/.stamps" "$prefix/.logs"
echo "$key" >"$prefix/.versions"
work=$prefix.build
status_file=${TELDRIX_WINDOWS_DEPS_STATUS:-}

# The toolchain file takes the prefix from here when it is not given.
echo "$prefix" >"$teldrix_cache/windows-deps.prefix.new"
mv "$teldrix_cache/windows-deps.prefix.new" "$teldrix_cache/windows-deps.prefix"

# fetch PACKAGE: the package's source, Debian's patches applied and ours
# after them, in $src.
fetch() {
  local p=$1 patch
  src=$work/$p/src
  rm -rf "${work:?}/$p"
  mkdir -p "$work/$p"
  [[ $p != librdkafka ]] || return 0
  debian_source_fetch "$p" "${version[$p]}" "$work/$p/debian"
  debian_source_unpack "$p" "${version[$p]}" "$work/$p/debian" "$src"
  if [[ -d $teldrix_scripts/patches/$p ]]; then
    for patch in "$teldrix_scripts"/patches/"$p"/*.patch; do
      patch -d "$src" -p1 -s -f <"$patch" >/dev/null ||
        { echo "windows-deps.sh: $(basename "$patch") does not apply to $p ${version[$p]}" >&2; return 1; }
    done
  fi
}

# cmake_build [ARG...]: configures $src for Windows into $work/$p/build,
# builds it and installs it into the prefix.
cmake_build() {
  local build=$work/$p/build
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DTELDRIX_WINDOWS_DEPS="$prefix" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF "$@"
  cmake --build "$build" -j "$jobs"
  cmake --install "$build"
}

# write_pc NAME DESCRIPTION VERSION LIBS [CFLAGS [LIBS_PRIVATE]]: a pkg-config
# file for a library whose build installs none.
write_pc() {
  mkdir -p "$prefix/lib/pkgconfig"
  cat >"$prefix/lib/pkgconfig/$1.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: $1
Description: $2
Version: $3
Libs: -L\${libdir} $4
Libs.private: ${6:-}
Cflags: -I\${includedir} ${5:-}
EOF
}

upstream_of() {
  local v=${version[$1]#*:}
  v=${v%-*}
  echo "${v%%+*}"
}

build_zlib() {
  # Its Unix makefile, for the static library alone: Debian's tarball has
  # no win32/ folder.
  (
    cd "$src"
    CHOST=$triple ./configure --static --prefix="$prefix"
    make -j "$jobs" libz.a
    make install
  )
}

build_openssl() {
  (
    cd "$src"
    ./Configure mingw64 no-shared no-tests no-module --cross-compile-prefix=$triple- \
      --prefix="$prefix" --libdir=lib --openssldir="$prefix/ssl" -D_WIN32_WINNT=0x0A00
    make -j "$jobs" build_libs
    make install_dev
  )
}

build_abseil() {
  cmake_build -DCMAKE_CXX_STANDARD=17 -DABSL_PROPAGATE_CXX_STD=ON -DABSL_BUILD_TESTING=OFF
}

build_c-ares() {
  cmake_build -DCARES_STATIC=ON -DCARES_SHARED=OFF -DCARES_BUILD_TOOLS=OFF -DCARES_BUILD_TESTS=OFF
}

build_re2() {
  # Debian's tarball leaves out the generated tables: made here from
  # Debian's own copy of the Unicode data instead of the network.
  (
    cd "$src/re2"
    perl make_perl_groups.pl >perl_groups.cc
    sed -i 's|_UNICODE_DIR = .*|_UNICODE_DIR = "/usr/share/unicode"|' unicode.py
    python3 make_unicode_casefold.py >unicode_casefold.cc
    python3 make_unicode_groups.py >unicode_groups.cc
  )
  cmake_build -DCMAKE_CXX_STANDARD=17 -DRE2_BUILD_TESTING=OFF
  write_pc re2 "RE2 regular expressions" "$(upstream_of re2)" -lre2
}

build_protobuf() {
  cmake_build -DCMAKE_CXX_STANDARD=17 -Dprotobuf_BUILD_TESTS=OFF -Dprotobuf_BUILD_PROTOC_BINARIES=OFF \
    -Dprotobuf_BUILD_LIBPROTOC=OFF -Dprotobuf_WITH_ZLIB=ON -Dprotobuf_BUILD_SHARED_LIBS=OFF
}

build_grpc() {
  # grpc++ and grpc++_reflection (the latter comes with "codegen"), no
  # plugins: the reflection service's code is generated with Debian's
  # protoc and grpc_cpp_plugin. Every third-party library from the prefix
  # (Debian's tarball has none); C++17 like Abseil.
  cmake_build -DCMAKE_CXX_STANDARD=17 -DgRPC_INSTALL=ON -DgRPC_BUILD_TESTS=OFF \
    -DgRPC_BUILD_CODEGEN=ON -DgRPC_BUILD_UNSECURE=OFF -DgRPC_BUILD_CSHARP_EXT=OFF \
    -DgRPC_BUILD_GRPC_CPP_PLUGIN=OFF -DgRPC_BUILD_GRPC_CSHARP_PLUGIN=OFF \
    -DgRPC_BUILD_GRPC_NODE_PLUGIN=OFF -DgRPC_BUILD_GRPC_OBJECTIVE_C_PLUGIN=OFF \
    -DgRPC_BUILD_GRPC_PHP_PLUGIN=OFF -DgRPC_BUILD_GRPC_PYTHON_PLUGIN=OFF \
    -DgRPC_BUILD_GRPC_RUBY_PLUGIN=OFF \
    -DgRPC_ABSL_PROVIDER=package -DgRPC_CARES_PROVIDER=package -DgRPC_PROTOBUF_PROVIDER=package \
    -DgRPC_RE2_PROVIDER=package -DgRPC_SSL_PROVIDER=package -DgRPC_ZLIB_PROVIDER=package \
    -DgRPC_BENCHMARK_PROVIDER=none \
    -D_gRPC_PROTOBUF_PROTOC_EXECUTABLE=/usr/bin/protoc -D_gRPC_CPP_PLUGIN=/usr/bin/grpc_cpp_plugin \
    -DProtobuf_PROTOC_LIBRARY=unused
}

build_fmtlib() {
  cmake_build -DFMT_DOC=OFF -DFMT_TEST=OFF -DFMT_INSTALL=ON
}

build_googletest() {
  cmake_build -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=OFF
}

build_libyaml() {
  cmake_build -DBUILD_TESTING=OFF -DINSTALL_CMAKE_DIR=lib/cmake/yaml
  # Static: the headers must not ask for a DLL's imports.
  write_pc yaml-0.1 "Library to parse and emit YAML" "$(upstream_of libyaml)" -lyaml -DYAML_DECLARE_STATIC
}

build_xxhash() {
  make -C "$src" CC=$triple-gcc AR=$triple-ar libxxhash.a -j "$jobs"
  install -D -m644 "$src/libxxhash.a" "$prefix/lib/libxxhash.a"
  install -D -m644 -t "$prefix/include" "$src/xxhash.h" "$src/xxh3.h"
  write_pc libxxhash "extremely fast hash algorithm" "$(upstream_of xxhash)" -lxxhash
}

build_libzstd() {
  src=$src/build/cmake cmake_build -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_PROGRAMS=OFF \
    -DZSTD_BUILD_TESTS=OFF -DZSTD_MULTITHREAD_SUPPORT=ON
}

build_lz4() {
  # Its copy of xxHash gets names of its own, as lz4's own makefile gives
  # them, so that it does not clash with libxxhash in a static link.
  CFLAGS="-DXXH_NAMESPACE=LZ4_" src=$src/build/cmake cmake_build -DLZ4_BUILD_CLI=OFF -DLZ4_BUILD_LEGACY_LZ4C=OFF
}

build_librdkafka() {
  # The upstream tarball of the Linux build, with the same fixes; built with
  # its CMake project, which knows MinGW.
  # Its own copy of xxHash gets names of its own (XXH_NAMESPACE), which the
  # program's libxxhash would clash with in a static link.
  local rk=$work/$p/rdkafka
  rdkafka_fetch "${version[librdkafka]}" "$rk"
  CFLAGS="-DXXH_NAMESPACE=rdkafka_" src=$rk/build cmake_build -DRDKAFKA_BUILD_STATIC=ON -DRDKAFKA_BUILD_EXAMPLES=OFF \
    -DRDKAFKA_BUILD_TESTS=OFF -DWITH_SSL=ON -DWITH_SASL=ON -DWITH_SASL_SCRAM=ON \
    -DWITH_SASL_OAUTHBEARER=OFF -DWITH_SASL_CYRUS=OFF -DWITH_CURL=OFF -DWITH_ZLIB=ON \
    -DWITH_ZSTD=ON -DENABLE_LZ4_EXT=ON
  # Its own pkg-config file of a static build names neither its libraries
  # nor the static flag of its headers under the name the program asks for.
  rm -f "$prefix/lib/pkgconfig/rdkafka-static.pc"
  write_pc rdkafka "The Apache Kafka C/C++ library" "$(upstream_of librdkafka)" -lrdkafka \
    -DLIBRDKAFKA_STATICLIB "-lws2_32 -lsecur32 -lcrypt32"
  echo "Requires.private: libssl libcrypto libzstd liblz4 zlib" >>"$prefix/lib/pkgconfig/rdkafka.pc"
  PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig pkg-config --static --libs rdkafka
}

build_icu() {
  # The common library (libicuuc) alone. Character properties and case
  # mapping, all the program asks of ICU, are compiled into it; the data
  # library is ICU's stub, which keeps the 30 MB of locale data out of the
  # executable. A cross build of ICU needs a configured native tree beside
  # it (for its tools, which the stub data does not need).
  local native=$work/$p/native cross=$work/$p/cross
  mkdir -p "$native" "$cross"
  (
    cd "$native"
    "$src/source/configure" --disable-tests --disable-samples
    make config/icucross.mk config/icucross.inc
  )
  (
    cd "$cross"
    "$src/source/configure" --host=$triple --with-cross-build="$native" --prefix="$prefix" \
      --enable-static --disable-shared --disable-tools --disable-tests --disable-samples \
      --disable-extras --disable-icuio --disable-layoutex --disable-dyload \
      --with-data-packaging=static CPPFLAGS="-DU_STATIC_IMPLEMENTATION -D_WIN32_WINNT=0x0A00" \
      CC=$triple-gcc-posix CXX=$triple-g++-posix
    mkdir -p lib
    make -j "$jobs" -C stubdata
    make -j "$jobs" -C common
    make -C common install
    install -D -m644 -t "$prefix/lib" stubdata/*.a
  )
  local uc dt
  uc=$(cd "$cross/lib" && ls ./*icuuc*.a) uc=${uc#./lib} uc=${uc%.a}
  dt=$(cd "$cross/stubdata" && ls ./*icudt*.a) dt=${dt#./lib} dt=${dt%.a}
  write_pc icu-uc "International Components for Unicode: Common library" "$(upstream_of icu)" \
    "-l$uc" -DU_STATIC_IMPLEMENTATION "-l$dt -ladvapi32"
}

# The status for the Windows build: what is ready and how to configure.
write_status() {
  [[ -n $status_file ]] || return 0
  {
    echo "# Windows dependencies: status"
    echo
    echo "Prefix: \`$prefix\`"
    echo
    echo "Configure (in the clone):"
    echo
    echo "    cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \\"
    echo "      -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DTELDRIX_WINDOWS_DEPS=$prefix"
    echo
    echo "The toolchain file also takes the prefix from ${teldrix_cache}/windows-deps.prefix"
    echo "when -DTELDRIX_WINDOWS_DEPS is not given."
    echo
    echo "- Static libraries only: link the program with \`-static\` (libstdc++, libgcc,"
    echo "  winpthread and libatomic from their archives, not their DLLs)."
    echo "- Code generation: the prefix has no protoc or grpc_cpp_plugin. FindProtobuf makes"
    echo "  \`protobuf::protoc\` from \`Protobuf_PROTOC_EXECUTABLE\` (the toolchain sets"
    echo "  /usr/bin/protoc); there is no \`gRPC::grpc_cpp_plugin\` target when cross-compiling:"
    echo "  the toolchain sets \`TELDRIX_GRPC_CPP_PLUGIN\` (/usr/bin/grpc_cpp_plugin)."
    echo "- ICU: libicuuc with ICU's stub data library (properties and case mapping are"
    echo "  compiled into libicuuc); icu-uc.pc carries -DU_STATIC_IMPLEMENTATION."
    echo "- pkg-config runs with --static (PKG_CONFIG_ARGN) and only sees the prefix."
    echo
    echo "| package | version | state | first build |"
    echo "|---|---|---|---|"
    local q state
    for q in "${packages[@]}"; do
      state=waiting
      [[ -f $prefix/.stamps/$q ]] && state=ready
      echo "| $q | ${version[$q]} | $state | $(cat "$prefix/.stamps/$q.time" 2>/dev/null || true) |"
    done
    echo
    echo "Updated $(date -u '+%Y-%m-%d %H:%M UTC')."
  } >"$status_file.$$"
  mv "$status_file.$$" "$status_file"
}

# A library's stamp names its version and the recipe that built it (its
# build function and its patches), so that a changed recipe builds it again.
recipe_of() {
  {
    echo "${version[$1]}"
    declare -f "build_$1"
    cat "$teldrix_scripts"/patches/"$1"/*.patch 2>/dev/null || true
    [[ $1 != librdkafka ]] || cat "$teldrix_scripts"/patches/librdkafka/*.patch
  } | sha256sum | cut -c1-16
}

write_status
built=0 built_seconds=0
for p in "${packages[@]}"; do
  [[ -z ${TELDRIX_WINDOWS_DEPS_ONLY:-} || " $TELDRIX_WINDOWS_DEPS_ONLY " == *" $p "* ]] || continue
  recipe=$(recipe_of "$p")
  # One run at a time builds a library; a run that waited finds it built.
  exec 9>"$prefix/.stamps/$p.lock"
  flock 9
  [[ $(cat "$prefix/.stamps/$p" 2>/dev/null) == "$recipe" ]] && continue
  log=$prefix/.logs/$p.log
  echo "building $p ${version[$p]} for Windows" >&2
  start=$SECONDS
  # In a job of its own, so that the first failing command stops it. The
  # work folder of a build that was interrupted is taken up again when it
  # was made for the same recipe.
  (
    if [[ $(cat "$work/$p/.recipe" 2>/dev/null) == "$recipe" ]]; then
      src=$work/$p/src
    else
      fetch "$p"
      echo "$recipe" >"$work/$p/.recipe"
    fi
    "build_$p"
    times >"$prefix/.stamps/$p.cpu"
  ) >"$log" 2>&1 &
  if ! wait $!; then
    tail -30 "$log" >&2
    echo "windows-deps.sh: $p failed; the whole log: $log" >&2
    exit 1
  fi
  elapsed=$((SECONDS - start))
  # The CPU time of the compilers (the second line of `times`): on a shared
  # machine a truer measure of the work than the wall time.
  cpu=$(sed -n '2{s/ .*//;p}' "$prefix/.stamps/$p.cpu")
  took="$((elapsed / 60)) min $((elapsed % 60)) s ($cpu of CPU)"
  echo "$p: first build $took" >&2
  echo "$took" >"$prefix/.stamps/$p.time"
  echo "$recipe" >"$prefix/.stamps/$p"
  built=$((built + 1)) built_seconds=$((built_seconds + elapsed))
  rm -rf "${work:?}/$p"
  write_status
done
exec 9>&-
((built == 0)) || echo "built $built libraries in $((built_seconds / 60)) min $((built_seconds % 60)) s" >&2
[[ -z ${TELDRIX_WINDOWS_DEPS_ONLY:-} ]] || exit 0
touch "$prefix/.complete"
echo "$prefix"
