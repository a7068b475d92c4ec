# cpp-httplib as its single header (Debian's -dev package ships it split in
# two, with a Linux library): the sign-in bridge's loopback server and the
# tests' HTTP servers. Built into each program, without TLS.
SOURCE_PACKAGE=cpp-httplib

recipe_build() {
  mkdir -p "$PREFIX/include"
  cp "$SRC/httplib.h" "$PREFIX/include/"
}
