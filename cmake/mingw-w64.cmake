# CMake toolchain for the Windows build: Debian 12's MinGW-w64 cross compiler
# (GCC 12, POSIX thread model: the Win32 model of this version has no
# std::thread or std::mutex), and the static libraries that
# scripts/windows-deps.sh builds into a prefix outside the clone.
#
#   cmake -S . -B build-windows -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#     -DTELDRIX_WINDOWS_DEPS=$(bash scripts/windows-deps.sh | tail -1)
#
# Without TELDRIX_WINDOWS_DEPS the prefix of the last complete run of
# scripts/windows-deps.sh is taken (it is written to windows-deps.prefix in
# the cache folder).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TELDRIX_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TELDRIX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TELDRIX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TELDRIX_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${TELDRIX_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${TELDRIX_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# The prefix of the dependencies. The toolchain file is read again for every
# try_compile project, which sees only the environment: the value travels
# there as well.
if(NOT TELDRIX_WINDOWS_DEPS AND DEFINED ENV{TELDRIX_WINDOWS_DEPS})
  set(TELDRIX_WINDOWS_DEPS "$ENV{TELDRIX_WINDOWS_DEPS}")
endif()
if(NOT TELDRIX_WINDOWS_DEPS)
  if(DEFINED ENV{TELDRIX_CACHE})
    set(_teldrix_cache "$ENV{TELDRIX_CACHE}")
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(_teldrix_cache "$ENV{XDG_CACHE_HOME}/teldrix")
  else()
    set(_teldrix_cache "$ENV{HOME}/.cache/teldrix")
  endif()
  if(EXISTS "${_teldrix_cache}/windows-deps.prefix")
    file(STRINGS "${_teldrix_cache}/windows-deps.prefix" TELDRIX_WINDOWS_DEPS LIMIT_COUNT 1)
  endif()
endif()
if(NOT TELDRIX_WINDOWS_DEPS OR NOT EXISTS "${TELDRIX_WINDOWS_DEPS}")
  message(FATAL_ERROR "No Windows dependencies: run scripts/windows-deps.sh and pass "
                      "-DTELDRIX_WINDOWS_DEPS=<the prefix it prints>")
endif()
set(TELDRIX_WINDOWS_DEPS "${TELDRIX_WINDOWS_DEPS}" CACHE PATH "Prefix of the cross-built Windows dependencies")
set(ENV{TELDRIX_WINDOWS_DEPS} "${TELDRIX_WINDOWS_DEPS}")

# Headers, libraries and packages come from the MinGW sysroot and the
# prefix only; programs (protoc, grpc_cpp_plugin, pkg-config) from the build
# machine.
set(CMAKE_FIND_ROOT_PATH /usr/${TELDRIX_MINGW_TRIPLE} "${TELDRIX_WINDOWS_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
list(APPEND CMAKE_PREFIX_PATH "${TELDRIX_WINDOWS_DEPS}")

# Windows 10 and later.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")

# pkg-config sees the prefix's .pc files and never the build machine's
# (PKG_CONFIG_LIBDIR replaces the default search path); --static adds each
# library's private dependencies, which a static link needs.
set(ENV{PKG_CONFIG_LIBDIR} "${TELDRIX_WINDOWS_DEPS}/lib/pkgconfig:${TELDRIX_WINDOWS_DEPS}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(PKG_CONFIG_ARGN --static CACHE STRING "")
set(PKG_CONFIG_USE_CMAKE_PREFIX_PATH OFF CACHE BOOL "")

# OpenSSL from the prefix (FindOpenSSL looks under OPENSSL_ROOT_DIR).
set(OPENSSL_ROOT_DIR "${TELDRIX_WINDOWS_DEPS}")
set(OPENSSL_USE_STATIC_LIBS TRUE)
# Code generation runs on the build machine: Debian 12's protoc and
# grpc_cpp_plugin, of the same versions as the libraries.
set(Protobuf_PROTOC_EXECUTABLE /usr/bin/protoc CACHE FILEPATH "")
set(TELDRIX_GRPC_CPP_PLUGIN /usr/bin/grpc_cpp_plugin CACHE FILEPATH "")
