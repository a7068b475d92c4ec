# Brotli, static: the host decompresses the page's assets with the decoder;
# the asset tests compress their fixtures with the encoder.
SOURCE_PACKAGE=brotli

recipe_build() {
  cmake -S "$SRC" -B build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
    -DBROTLI_DISABLE_TESTS=ON -DBROTLI_BUNDLED_MODE=ON
  cmake --build build -j "$JOBS" --target brotlicommon-static brotlidec-static brotlienc-static
  mkdir -p "$PREFIX/lib" "$PREFIX/include"
  for part in common dec enc; do
    cp "build/libbrotli$part-static.a" "$PREFIX/lib/libbrotli$part.a"
  done
  cp -r "$SRC/c/include/brotli" "$PREFIX/include/"
}
