#!/usr/bin/env bash
# Which builds scripts/package makes packages of: a local-profile build (or
# one whose profile it cannot read) only as a test package, marked in the
# file name; a production build only with a release key that is not in this
# repository, signed by that key, and with HTTPS addresses. The stand-in
# builds hold no real program, so only the .run is made of them (the .deb's
# dependencies are read from a real one in deb_test.sh).
source "$(dirname "$0")/lib.sh"

# A stand-in build folder with the settings header a build of `profile` has.
make_build() {
  local name=$1 profile=$2 manifest_url=$3 public_key=$4 build=$work/$1
  mkdir -p "$build/resources/hamlib" "$build/generated"
  printf '#!/bin/sh\nexit 0\n' > "$build/varlune-logger"
  printf '#!/bin/sh\nexit 0\n' > "$build/resources/hamlib/rigctld"
  chmod 0755 "$build/varlune-logger" "$build/resources/hamlib/rigctld"
  if [ "$profile" != none ]; then
    cat > "$build/generated/build_settings.hpp" <<SETTINGS
inline constexpr std::string_view BUILD_PROFILE = "$profile";
inline constexpr std::string_view UPDATE_MANIFEST_URL = "$manifest_url";
inline constexpr std::string_view UPDATE_PUBLIC_KEY = "$public_key";
SETTINGS
  fi
  echo "$build"
}

# expect_refused WHAT TEXT ARGS...: scripts/package fails, says TEXT, writes no package.
expect_refused() {
  local what=$1 text=$2 out=$work/out-refused
  shift 2
  rm -rf "$out"
  if "$root/scripts/package" --output "$out" --version 0.2.0 "$@" >"$work/package.log" 2>&1; then
    fail "$what: packaged"
  fi
  grep -qF -- "$text" "$work/package.log" || fail "$what: said $(cat "$work/package.log")"
  [ -z "$(find "$out" -name '*.run' -o -name '*.deb' 2>/dev/null)" ] || fail "$what: left a package"
}

minisign -G -W -f -p "$work/release.pub" -s "$work/release.key" >/dev/null
minisign -G -W -f -p "$work/other.pub" -s "$work/other.key" >/dev/null
release_key=$(sed -n 2p "$work/release.pub")
test_key=$(sed -n 2p "$root/keys/test-update.pub")
release_key_file_b64=$(base64 -w0 < "$work/release.pub")

local_build=$(make_build local local http://127.0.0.1:8787/updates/latest.json "$test_key")
unknown_build=$(make_build unknown none "" "")
prod_test_key=$(make_build prod-test-key production https://updates.example/latest.json "$test_key")
prod_plain=$(make_build prod-plain production http://updates.example/latest.json "$release_key")
prod=$(make_build prod production https://updates.example/latest.json "$release_key")
prod_b64=$(make_build prod-b64 production https://updates.example/latest.json "$release_key_file_b64")

expect_refused "local build without --test" "packaged only as a test package (--test)" --build-dir "$local_build"
expect_refused "unknown build without --test" "cannot tell the build profile" --build-dir "$unknown_build"
expect_refused "production build with the test key" "update key is committed to this repository" \
  --build-dir "$prod_test_key"
expect_refused "production build looking for updates over HTTP" "manifest address is not HTTPS" --build-dir "$prod_plain"
expect_refused "production build as a test package" "--test makes test packages of local-profile builds" \
  --build-dir "$prod" --test
expect_refused "signed with the repository's test key" "is committed to this repository" --build-dir "$prod" \
  --sign "$root/keys/test-update.key" --base-url https://updates.example/
expect_refused "signed with a key the build does not trust" "not the one the build trusts" --build-dir "$prod" \
  --sign "$work/other.key" --base-url https://updates.example/
expect_refused "offered over HTTP" "--base-url is not HTTPS" --build-dir "$prod" \
  --sign "$work/release.key" --base-url http://updates.example/

# A test package says so in its name.
"$root/scripts/package" --kind run --test --build-dir "$local_build" --output "$work/out-test" --version 0.2.0 >/dev/null ||
  fail "test package of a local build refused"
[ -f "$work/out-test/varlune-logger-0.2.0-linux-x86_64-test.run" ] || fail "test package not named as one"

# A release: production build, release key (as a key line or the Base64 of its file), HTTPS.
for build in "$prod" "$prod_b64"; do
  out=$work/out-release-$(basename "$build")
  "$root/scripts/package" --kind run --build-dir "$build" --output "$out" --version 0.2.0 \
    --sign "$work/release.key" --base-url https://updates.example/ >/dev/null || fail "release of $build refused"
  [ -f "$out/varlune-logger-0.2.0-linux-x86_64.run" ] || fail "release not named as one"
  grep -qF '"url": "https://updates.example/varlune-logger-0.2.0-linux-x86_64.run"' "$out/latest.json" ||
    fail "latest.json: $(cat "$out/latest.json")"
  base64 -d <<<"$(sed -n 's/.*"signature": "\(.*\)".*/\1/p' "$out/latest.json")" |
    grep -qx 'trusted comment: Varlune Logger 0.2.0 linux-x86_64' || fail "the signature does not bind the release"
done
echo "package: ok"
