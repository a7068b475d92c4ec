#!/usr/bin/env bash
# The updater's road: a newer installer run with the updater's arguments
# replaces the installed version without asking and starts the program again
# with the arguments it ran with; a plain run over an older version also
# replaces it.
source "$(dirname "$0")/lib.sh"

old=$(make_installer 0.1.2)
new=$(make_installer 0.1.3)
data=$HOME/.local/share
dest=$data/varlune-logger

"$old" >/dev/null 2>&1 || fail "installing 0.1.2 failed"
[ "$(cat "$dest/VERSION")" = 0.1.2 ] || fail "0.1.2 not installed"
echo "stale" > "$dest/stale-file"

# shellcheck disable=SC2046
"$new" $(updater_args) --automation "two words" >"$work/update.log" 2>&1 || fail "passive update exited non-zero"
[ ! -s "$work/update.log" ] || fail "a passive update printed: $(cat "$work/update.log")"
[ "$(cat "$dest/VERSION")" = 0.1.3 ] || fail "0.1.3 did not replace 0.1.2"
[ ! -e "$dest/stale-file" ] || fail "the old version's folder was not replaced"
wait_for "$HOME/started" || fail "the program was not started again"
[ "$(cat "$HOME/started")" = "0.1.3|--automation|two words" ] || fail "restarted as: $(cat "$HOME/started")"
leftovers=$(find "$data" -maxdepth 1 -name '.varlune-logger.*')
[ -z "$leftovers" ] || fail "staging folders left: $leftovers"

# An update without --restart leaves the program alone.
rm -f "$HOME/started"
"$old" --nox11 --quiet -- --update --passive >/dev/null 2>&1 || fail "update without restart failed"
[ "$(cat "$dest/VERSION")" = 0.1.2 ] || fail "reinstalling 0.1.2 failed"
sleep 0.5
[ ! -e "$HOME/started" ] || fail "started without --restart"

# Unknown options are refused before anything is touched.
if "$new" --nox11 --quiet -- --bogus >/dev/null 2>&1; then fail "unknown option accepted"; fi
[ "$(cat "$dest/VERSION")" = 0.1.2 ] || fail "a refused run changed the installation"
echo "update: ok"
