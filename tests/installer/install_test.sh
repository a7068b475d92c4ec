#!/usr/bin/env bash
# A first install into a clean per-user data folder, without root: program,
# rigctld beside it, icons, desktop entry; nothing is started.
source "$(dirname "$0")/lib.sh"

installer=$(make_installer 0.1.2)
head -c 2 "$installer" | grep -q '#!' || fail "the installer does not start with #! (the updater checks this)"

"$installer" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "installer exited non-zero"; }

data=$HOME/.local/share
dest=$data/varlune-logger
[ -x "$dest/varlune-logger" ] || fail "program not installed"
[ -x "$dest/resources/hamlib/rigctld" ] || fail "rigctld not beside the program"
"$dest/resources/hamlib/rigctld" --version | grep -qi hamlib || fail "installed rigctld does not run"
[ "$(cat "$dest/VERSION")" = 0.1.2 ] || fail "VERSION is not 0.1.2"
for size in 32x32 128x128 128x128@2; do
  [ -f "$data/icons/hicolor/$size/apps/com.varlune.desktop.cat.png" ] || fail "icon $size missing"
done
entry=$data/applications/com.varlune.desktop.cat.desktop
[ -f "$entry" ] || fail "desktop entry missing"
grep -qx "Exec=\"$dest/varlune-logger\"" "$entry" || fail "desktop entry Exec is wrong: $(grep Exec "$entry")"
grep -qx "Icon=com.varlune.desktop.cat" "$entry" || fail "desktop entry Icon is wrong"
grep -q "instalado" "$work/install.log" || fail "an interactive install says where it installed"
[ ! -e "$HOME/started" ] || fail "a plain install must not start the program"
# Nothing left behind beside the installed folder.
leftovers=$(find "$data" -maxdepth 1 -name '.varlune-logger.*')
[ -z "$leftovers" ] || fail "staging folders left: $leftovers"

# The desktop entry starts the installed program (Exec holds one quoted path).
exec_line=$(sed -n 's/^Exec=//p' "$entry")
eval "set -- $exec_line"
"$@" --from-menu
wait_for "$HOME/started" || fail "the desktop entry's Exec did not start the program"
[ "$(cat "$HOME/started")" = "0.1.2|--from-menu" ] || fail "started as: $(cat "$HOME/started")"

# A data folder with a space and shell characters in its name.
export XDG_DATA_HOME="$work/data home \$x"
"$installer" >/dev/null 2>&1 || fail "install into a folder with a space failed"
[ -x "$XDG_DATA_HOME/varlune-logger/varlune-logger" ] || fail "program not installed under XDG_DATA_HOME"
grep -qxF 'Exec="'"$work"'/data home \\$x/varlune-logger/varlune-logger"' \
  "$XDG_DATA_HOME/applications/com.varlune.desktop.cat.desktop" || fail "Exec not escaped: $(grep Exec "$XDG_DATA_HOME/applications/com.varlune.desktop.cat.desktop")"
echo "install: ok"
