#!/usr/bin/env bash
# The self-extracting installer checks for what the program needs from the
# system before it installs: with everything present it installs; with a
# library or a command missing it installs nothing, names the Debian packages
# to install, and an update leaves (and restarts) the installed version.
source "$(dirname "$0")/lib.sh"

installer=$(make_installer 0.1.3)
payload=$work/payload
"$installer" --noexec --quiet --target "$payload" >/dev/null 2>&1 || fail "could not unpack the installer"
[ -f "$payload/REQUIREMENTS" ] || fail "the installer carries no REQUIREMENTS"
# rigctld's Hamlib library, with the package that has it here; xdg-open.
grep -qE '^lib libhamlib\.so\.[0-9]+ libhamlib[0-9]+$' "$payload/REQUIREMENTS" || fail "no Hamlib line: $(cat "$payload/REQUIREMENTS")"
grep -qx 'cmd xdg-open xdg-utils' "$payload/REQUIREMENTS" || fail "no xdg-open line"

data=$HOME/.local/share
dest=$data/varlune-logger
"$installer" >/dev/null 2>&1 || fail "an install with everything present failed"
[ "$(cat "$dest/VERSION")" = 0.1.3 ] || fail "0.1.3 not installed"

# The same payload on a system without one library and one command.
cat >> "$payload/REQUIREMENTS" <<'MISSING'
lib libvarlune-falta.so.7 libvarlune-falta7
cmd varlune-no-existe varlune-herramientas
lib libvarlune-otra.so.1 libvarlune-falta7
MISSING
echo 0.1.4 > "$payload/VERSION"
rm -rf "$dest" "$data/applications"
if (cd "$payload" && sh ./install.sh) >"$work/missing.log" 2>&1; then
  fail "installed although libraries are missing"
fi
grep -qF 'No se puede instalar Varlune Logger 0.1.4' "$work/missing.log" || fail "no refusal: $(cat "$work/missing.log")"
grep -qF '(libvarlune-falta.so.7, varlune-no-existe, libvarlune-otra.so.1)' "$work/missing.log" ||
  fail "the missing pieces are not named: $(cat "$work/missing.log")"
grep -qx '  sudo apt install libvarlune-falta7 varlune-herramientas' "$work/missing.log" ||
  fail "the packages are not named once each: $(cat "$work/missing.log")"
[ ! -e "$dest" ] || fail "something was installed"
[ ! -e "$data/applications/com.varlune.desktop.cat.desktop" ] || fail "a desktop entry was written"

# An update that cannot be installed keeps the installed version and starts it again.
"$installer" >/dev/null 2>&1 || fail "reinstalling 0.1.3 failed"
# shellcheck disable=SC2046
if (cd "$payload" && sh ./install.sh --update --passive --restart --args --automation) >/dev/null 2>&1; then
  fail "an update installed although libraries are missing"
fi
[ "$(cat "$dest/VERSION")" = 0.1.3 ] || fail "the installed version changed"
wait_for "$HOME/started" || fail "the installed version was not started again"
[ "$(cat "$HOME/started")" = "0.1.3|--automation" ] || fail "restarted as: $(cat "$HOME/started")"
echo "requirements: ok"
