#!/usr/bin/env bash
# The system package: scripts/package makes varlune-logger_<version>_amd64-test.deb
# from the (local-profile) build; apt-get installs it with its dependencies; its desktop entry
# and AppStream data are valid; the installed program starts under a virtual
# display and its page gets ready; apt-get purge leaves none of its files.
# Installs into this machine's system (root), one run at a time.
source "$(dirname "$0")/lib.sh"

if [ "$(id -u)" -ne 0 ]; then
  echo "deb: skipped (installing a system package needs root)"
  exit 0
fi
program=$root/build/varlune-logger
[ -x "$program" ] || fail "no build at $program (scripts/build)"
version=$(sed -n 's/^project([^)]*VERSION \([0-9][0-9.]*\).*/\1/p' "$root/CMakeLists.txt" | head -n1)

"$root/scripts/package" --kind deb --test --build-dir "$root/build" --output "$work/out" >"$work/package.log" 2>&1 ||
  fail "scripts/package --kind deb failed: $(cat "$work/package.log")"
deb=$work/out/varlune-logger_${version}_amd64-test.deb
[ -f "$deb" ] || fail "no $deb"
control=$(dpkg-deb -f "$deb")
grep -q '^Depends: .*libwebkit2gtk-4\.1-0' <<<"$control" || fail "WebKitGTK is not a dependency: $control"
grep -q '^Depends: .*libhamlib-utils' <<<"$control" || fail "rigctld's package is not a dependency"
grep -q '^Depends: .*xdg-utils' <<<"$control" || fail "xdg-utils is not a dependency"

# One package install at a time on this machine, and never during another
# program's apt run (dpkg's own lock, waited for).
exec 9>/tmp/varlune-deb-test.lock
flock -w 900 9 || fail "another .deb test holds the machine"
apt_get() {
  DEBIAN_FRONTEND=noninteractive apt-get -q -y -o DPkg::Lock::Timeout=600 "$@"
}
apt_get purge varlune-logger >/dev/null 2>&1 || true
trap 'apt_get purge varlune-logger >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

apt_get install --no-install-recommends "$deb" >"$work/install.log" 2>&1 || fail "apt-get install failed: $(tail -20 "$work/install.log")"
dpkg-query -W -f='${Status} ${Version}\n' varlune-logger | grep -qx "install ok installed $version" || fail "not installed"
dpkg -L varlune-logger >"$work/files"
for path in /usr/bin/varlune-logger /usr/lib/varlune-logger/varlune-logger /usr/lib/varlune-logger/install-kind \
  /usr/share/applications/com.varlune.desktop.cat.desktop /usr/share/metainfo/com.varlune.desktop.cat.metainfo.xml \
  /usr/share/icons/hicolor/128x128/apps/com.varlune.desktop.cat.png; do
  [ -e "$path" ] || fail "$path is missing after the install"
done
[ "$(readlink -f /usr/lib/varlune-logger/resources/hamlib/rigctld)" = "$(readlink -f "$(command -v rigctld)")" ] ||
  fail "the program does not find Debian's rigctld beside it"
/usr/lib/varlune-logger/resources/hamlib/rigctld --version | grep -qi hamlib || fail "rigctld does not run"
desktop-file-validate /usr/share/applications/com.varlune.desktop.cat.desktop || fail "the desktop entry is not valid"
appstreamcli validate --no-net /usr/share/metainfo/com.varlune.desktop.cat.metainfo.xml >"$work/appstream.log" 2>&1 ||
  fail "the AppStream data is not valid: $(cat "$work/appstream.log")"
grep -qx 'Exec=varlune-logger' /usr/share/applications/com.varlune.desktop.cat.desktop || fail "Exec is not the program on PATH"

# The installed program, started as from the menu, in a fresh home of its own.
run_home=$work/run-home
mkdir -p "$run_home"
HOME=$run_home XDG_DATA_HOME=$run_home/data XDG_CONFIG_HOME=$run_home/config WEBKIT_DISABLE_DMABUF_RENDERER=1 \
  xvfb-run -a -s "-screen 0 1280x900x24 -nolisten tcp" node "$root/tests/installer/ready_check.mjs" /usr/bin/varlune-logger \
  >"$work/ready.log" 2>&1 || fail "the installed program did not get ready: $(cat "$work/ready.log")"
grep -qF "Inicio de aplicación — Varlune Logger $version" "$run_home/data/com.varlune.desktop.cat/logs/Varlune Desktop.log" ||
  fail "the installed program did not log its start"

# Purged: none of its files is left, and the package is gone.
apt_get purge varlune-logger >"$work/purge.log" 2>&1 || fail "apt-get purge failed: $(cat "$work/purge.log")"
if dpkg-query -W -f='${Status}' varlune-logger 2>/dev/null | grep -q 'installed'; then
  fail "still installed after the purge"
fi
while read -r path; do
  case "$path" in
    /. | /usr | /usr/bin | /usr/lib | /usr/share | /usr/share/applications | /usr/share/doc | /usr/share/icons | \
      /usr/share/icons/hicolor | /usr/share/icons/hicolor/* | /usr/share/metainfo) continue ;;
  esac
  if [ -e "$path" ] || [ -L "$path" ]; then
    fail "$path is left after the purge"
  fi
done <"$work/files"
echo "deb: ok"
