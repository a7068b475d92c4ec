# SQLite as one static library built from the amalgamation, which the source
# tree makes with its own generators (native tools and tclsh). The compile
# options are those of Debian's libsqlite3 (debian/rules), so SQL behaves the
# same on both systems (LIKE on blobs, 250000 parameters, JSON, FTS, ...).
SOURCE_PACKAGE=sqlite3

recipe_build() {
  mkdir -p amalgamation
  (cd amalgamation && CC=gcc AR=ar RANLIB=ranlib "$SRC/configure" --disable-tcl >configure.log && make -j"$JOBS" sqlite3.c sqlite3.h sqlite3ext.h)
  local flags=(-O2 -fno-strict-aliasing
    -DSQLITE_SECURE_DELETE -DSQLITE_ENABLE_COLUMN_METADATA
    -DSQLITE_ENABLE_FTS3 -DSQLITE_ENABLE_FTS3_PARENTHESIS -DSQLITE_ENABLE_FTS4 -DSQLITE_ENABLE_FTS5
    -DSQLITE_ENABLE_RTREE=1 -DSQLITE_SOUNDEX=1 -DSQLITE_ENABLE_UNLOCK_NOTIFY
    -DSQLITE_OMIT_LOOKASIDE=1 -DSQLITE_ENABLE_DBSTAT_VTAB -DSQLITE_ALLOW_ROWID_IN_VIEW
    -DSQLITE_ENABLE_UPDATE_DELETE_LIMIT=1 -DSQLITE_ENABLE_LOAD_EXTENSION -DSQLITE_ENABLE_JSON1
    -DSQLITE_LIKE_DOESNT_MATCH_BLOBS -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_FTS3_TOKENIZER=1
    -DSQLITE_USE_URI=1 -DSQLITE_MAX_SCHEMA_RETRY=25 -DSQLITE_ENABLE_PREUPDATE_HOOK
    -DSQLITE_ENABLE_SESSION -DSQLITE_ENABLE_STMTVTAB -DSQLITE_MAX_VARIABLE_NUMBER=250000)
  "$CC" "${flags[@]}" -c amalgamation/sqlite3.c -o sqlite3.o
  mkdir -p "$PREFIX/include" "$PREFIX/lib"
  "$AR" rcs "$PREFIX/lib/libsqlite3.a" sqlite3.o
  cp amalgamation/sqlite3.h amalgamation/sqlite3ext.h "$PREFIX/include/"
}
