# libsodium, static, in its minimal form (Ed25519 signatures, BLAKE2b, random
# bytes, Base64: what the updater and the sign-in bridge use). Debian's source
# carries no configure script, so it is made with autoreconf as Debian does.
SOURCE_PACKAGE=libsodium

recipe_build() {
  (cd "$SRC" && autoreconf -fi >/dev/null 2>&1)
  mkdir -p build && cd build
  "$SRC/configure" --host="$TRIPLET" --prefix="$PREFIX" --disable-shared --enable-static \
    --enable-minimal --disable-ssp --disable-dependency-tracking >configure.log
  make -j"$JOBS" >make.log
  make install >/dev/null
}
