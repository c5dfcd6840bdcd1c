#!/usr/bin/env bash
# Cross-builds, for MinGW-w64, the libraries Debian ships only for Linux, from
# Debian's own source packages at the versions the Linux build links, into one
# static prefix. Each library is built once: its stamp holds its version and
# its recipe, so that a changed recipe builds it again.
set -euo pipefail

racine="$(cd "$(dirname "$0")/.." && pwd)"
deps="$racine/build/windows-deps"
prefixe="$deps/prefix"
sources="$deps/sources"
cible=x86_64-w64-mingw32
coeurs=${TOVANI_COEURS:-4}  # all builds together, never more
mkdir -p "$prefixe/include" "$prefixe/lib" "$sources"

# The version Debian ships on Linux for a library, read from its binary
# package: the installed one while the archive still holds its source, else
# the archive's candidate (a security update replaced it).
version() {
  local installe source
  installe=$(dpkg-query -W -f='${Version}' "$1" 2>/dev/null || true)
  source=$(dpkg-query -W -f='${source:Package}' "$1" 2>/dev/null || true)
  if [[ -n $installe ]] && apt-cache showsrc "$source" 2>/dev/null | grep -qx "Version: $installe"; then
    echo "$installe"
  else
    apt-cache policy "$1" | awk '/Candidate:/ {print $2}'
  fi
}

# Unpacks PKG=VERSION once; prints its folder. When the archive serves no
# source for that version (some mirrors carry no security sources), the
# nearest version it does serve is taken, newest first, and said on stderr.
deballer() {
  local paquet=$1 version=$2 dossier="$sources/$1-$2"
  if [[ ! -d $dossier ]]; then
    local tmp="$sources/.tmp-$1" v
    rm -rf "$tmp" && mkdir -p "$tmp"
    for v in "$version" $(apt-cache showsrc "$paquet" | awk '/^Version:/ {print $2}' | sort -rV); do
      if (cd "$tmp" && apt-get source -qq --only-source "$paquet=$v" >/dev/null 2>&1); then
        [[ $v == "$version" ]] || echo "$paquet : source $version absente de l'archive, $v pris" >&2
        break
      fi
    done
    mv "$(find "$tmp" -mindepth 1 -maxdepth 1 -type d | head -1)" "$dossier" || return 1
    rm -rf "$tmp"
  fi
  echo "$dossier"
}

# Runs a library's build unless its stamp names this version and recipe; logs to a file.
construire() {
  local nom=$1 version=$2 fonction=$3 tampon="$deps/$1.fait"
  local marque; marque="$version $(declare -f "$fonction" | sha256sum | cut -c1-16)"
  if [[ -f $tampon && $(cat "$tampon") == "$marque" ]]; then return 0; fi
  local journal="$deps/$nom.log"
  if ! ("$fonction" "$version" >"$journal" 2>&1); then
    echo "échec de $nom ($version) ; voir $journal" >&2
    tail -20 "$journal" >&2
    return 1
  fi
  echo "$marque" >"$tampon"
}

# Configures a build afresh: a build folder left by an earlier run (or by
# another checkout the folder was copied from) keeps settings of its own.
cmake_croise() {
  local a precedent=
  for a in "$@"; do
    [[ $precedent == -B ]] && rm -rf "$a"
    precedent=$a
  done
  cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE="$racine/cmake/windows-toolchain.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefixe" -DCMAKE_PREFIX_PATH="$prefixe" -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_C_COMPILER_LAUNCHER= -DCMAKE_CXX_COMPILER_LAUNCHER= "$@"
}

b_openssl() {
  local s; s=$(deballer openssl "$1") || return 1
  cd "$s"
  # Only what TLS 1.2/1.3, the certificate and libcurl use: the other ciphers
  # and hashes would only lengthen the build.
  ./Configure mingw64 --cross-compile-prefix=$cible- --prefix="$prefixe" --libdir=lib \
    no-shared no-tests no-module no-engine no-legacy no-aria no-camellia no-idea no-mdc2 no-rc5 no-seed \
    no-sm2 no-sm3 no-sm4 no-whirlpool no-srp no-gost no-ts no-cms no-rfc3779 no-ct
  make -j"$coeurs" build_libs
  make install_dev
}

b_fmt() {
  local s; s=$(deballer fmtlib "$1") || return 1
  cmake_croise -S "$s" -B "$s/b" -DFMT_TEST=OFF -DFMT_DOC=OFF
  cmake --build "$s/b" -j"$coeurs" && cmake --install "$s/b"
}

b_utf8proc() {
  local s; s=$(deballer utf8proc "$1") || return 1
  cd "$s"
  $cible-gcc-posix -O2 -DUTF8PROC_STATIC -c utf8proc.c -o utf8proc.o
  $cible-ar rcs "$prefixe/lib/libutf8proc.a" utf8proc.o
  cp utf8proc.h "$prefixe/include/"
  mkdir -p "$prefixe/lib/pkgconfig"
  cat >"$prefixe/lib/pkgconfig/libutf8proc.pc" <<PC
prefix=$prefixe
Name: libutf8proc
Description: UTF-8 processing
Version: ${1%%-*}
Libs: -L\${prefix}/lib -lutf8proc
Cflags: -I\${prefix}/include -DUTF8PROC_STATIC
PC
}

b_vterm() {
  local s; s=$(deballer libvterm "$1") || return 1
  cd "$s"
  for t in src/encoding/*.tbl; do
    perl -CSD tbl2inc_c.pl "$t" >"${t%.tbl}.inc"
  done
  local objets=()
  for c in src/*.c; do
    $cible-gcc-posix -O2 -std=c99 -Iinclude -c "$c" -o "${c%.c}.o"
    objets+=("${c%.c}.o")
  done
  $cible-ar rcs "$prefixe/lib/libvterm.a" "${objets[@]}"
  cp include/vterm.h include/vterm_keycodes.h "$prefixe/include/"
  mkdir -p "$prefixe/lib/pkgconfig"
  cat >"$prefixe/lib/pkgconfig/vterm.pc" <<PC
prefix=$prefixe
Name: vterm
Description: terminal emulator
Version: ${1%%-*}
Libs: -L\${prefix}/lib -lvterm
Cflags: -I\${prefix}/include
PC
}

b_png() {
  local s; s=$(deballer libpng1.6 "$1") || return 1
  cmake_croise -S "$s" -B "$s/b" -DPNG_SHARED=OFF -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DSKIP_INSTALL_PROGRAMS=ON \
    -DZLIB_ROOT=/usr/$cible
  cmake --build "$s/b" -j"$coeurs" && cmake --install "$s/b"
}

b_jpeg() {
  local s; s=$(deballer libjpeg-turbo "$1") || return 1
  cmake_croise -S "$s" -B "$s/b" -DENABLE_SHARED=OFF -DWITH_SIMD=OFF -DWITH_TURBOJPEG=ON -DWITH_JAVA=OFF \
    -DCMAKE_SYSTEM_PROCESSOR=AMD64
  cmake --build "$s/b" -j"$coeurs" && cmake --install "$s/b"
}

b_gif() {
  local s; s=$(deballer giflib "$1") || return 1
  cd "$s"
  local objets=()
  for c in dgif_lib egif_lib gifalloc gif_err gif_font gif_hash openbsd-reallocarray quantize; do
    [[ -f $c.c ]] || continue
    $cible-gcc-posix -O2 -c "$c.c" -o "$c.o"
    objets+=("$c.o")
  done
  $cible-ar rcs "$prefixe/lib/libgif.a" "${objets[@]}"
  cp gif_lib.h "$prefixe/include/"
}

b_simdjson() {
  local s; s=$(deballer simdjson "$1") || return 1
  cmake_croise -S "$s" -B "$s/b" -DSIMDJSON_DEVELOPER_MODE=OFF -DSIMDJSON_ENABLE_THREADS=ON || return 1
  cmake --build "$s/b" -j"$coeurs" && cmake --install "$s/b"
}

# HTTP/2 for libcurl: APNs speaks nothing else. Its monotonic clock is
# Windows' own: with MinGW's clock_gettime as well, its fallback goes missing.
b_nghttp2() {
  local s; s=$(deballer nghttp2 "$1") || return 1
  cmake_croise -S "$s" -B "$s/b" -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF \
    -DENABLE_DOC=OFF -DWITH_LIBXML2=OFF -DWITH_JEMALLOC=OFF -DHAVE_CLOCK_GETTIME=0 \
    -DCMAKE_C_FLAGS=-DNGHTTP2_STATICLIB || return 1
  cmake --build "$s/b" -j"$coeurs" && cmake --install "$s/b"
}

b_curl() {
  local s; s=$(deballer curl "$1") || return 1
  # The static nghttp2 is linked directly, not through a DLL's imports.
  cmake_croise -S "$s" -B "$s/b" -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DCURL_USE_OPENSSL=ON \
    -DOPENSSL_ROOT_DIR="$prefixe" -DOPENSSL_USE_STATIC_LIBS=ON -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF \
    -DCURL_USE_LIBPSL=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=ON -DCMAKE_C_FLAGS=-DNGHTTP2_STATICLIB -DENABLE_MANUAL=OFF \
    -DCURL_DISABLE_LDAP=ON -DZLIB_ROOT=/usr/$cible -DCURL_STATICLIB=ON -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none || return 1
  cmake --build "$s/b" -j"$coeurs" && cmake --install "$s/b"
}

# Two lanes side by side, each with half the cores: OpenSSL and nghttp2 then
# libcurl (which links them), and the other libraries one after another.
moitie=$(((coeurs + 1) / 2))
echecs=0
(coeurs=$moitie
  construire openssl "$(version libssl-dev)" b_openssl &&
    construire nghttp2 "$(version libnghttp2-14)" b_nghttp2 &&
    construire curl "$(version libcurl4-openssl-dev)" b_curl) &
voie1=$!
(coeurs=$((coeurs - moitie > 0 ? coeurs - moitie : 1))
  construire fmt "$(version libfmt-dev)" b_fmt &&
    construire png "$(version libpng-dev)" b_png &&
    construire jpeg "$(version libturbojpeg0-dev)" b_jpeg &&
    construire utf8proc "$(version libutf8proc-dev)" b_utf8proc &&
    construire vterm "$(version libvterm-dev)" b_vterm &&
    construire gif "$(version libgif-dev)" b_gif &&
    construire simdjson "$(version libsimdjson-dev)" b_simdjson) &
voie2=$!
wait "$voie1" || echecs=1
wait "$voie2" || echecs=1
exit $echecs
