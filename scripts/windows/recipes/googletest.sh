# GoogleTest and GoogleMock, static, for the test programs.
SOURCE_PACKAGE=googletest

recipe_build() {
  cmake -S "$SRC" -B build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DBUILD_SHARED_LIBS=OFF -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
  cmake --build build -j "$JOBS"
  cmake --install build
}
