# libcurl, static, HTTP and HTTPS only, TLS by Windows' own Schannel (the
# system's certificate store). The updater's HTTP client: plain GET requests
# with redirects, so no cookies, alt-svc, DNS over HTTPS, MIME, netrc or
# NTLM; no compression (the updater fetches signed archives and JSON).
# Proxy support stays (the system's users may sit behind one). PICKY_COMPILER
# off skips dozens of compiler-flag checks of the configure step.
SOURCE_PACKAGE=curl

recipe_build() {
  cmake -S "$SRC" -B build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
    -DHTTP_ONLY=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF \
    -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF \
    -DCURL_DISABLE_LDAP=ON -DENABLE_UNIX_SOCKETS=OFF -DENABLE_MANUAL=OFF -DCURL_CA_PATH=none -DCURL_CA_BUNDLE=none \
    -DCURL_USE_LIBPSL=OFF -DPICKY_COMPILER=OFF -DCURL_DISABLE_COOKIES=ON -DCURL_DISABLE_ALTSVC=ON \
    -DCURL_DISABLE_DOH=ON -DCURL_DISABLE_MIME=ON -DCURL_DISABLE_NETRC=ON -DCURL_DISABLE_NTLM=ON
  cmake --build build -j "$JOBS"
  cmake --install build
}
