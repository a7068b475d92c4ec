# Shared set-up of the installer tests: a stand-in build folder whose
# "program" records how it was started, installers made from it with
# scripts/package, and a temporary HOME. Sourced by the *_test.sh files.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/varlune-installer-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME=$work/home
mkdir -p "$HOME"
unset XDG_DATA_HOME

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# make_installer VERSION: a package whose program writes "VERSION|args..."
# to $HOME/started when it runs. Prints the installer's path.
make_installer() {
  local version=$1 build=$work/build-$1
  mkdir -p "$build/resources/hamlib"
  cat > "$build/varlune-logger" <<PROGRAM
#!/bin/sh
{ printf '%s' "$version"; for a in "\$@"; do printf '|%s' "\$a"; done; echo; } > "\$HOME/started.part"
mv "\$HOME/started.part" "\$HOME/started"
PROGRAM
  chmod 0755 "$build/varlune-logger"
  local rigctld=$root/build/resources/hamlib/rigctld
  [ -x "$rigctld" ] || rigctld=$(command -v rigctld)
  cp "$rigctld" "$build/resources/hamlib/rigctld"
  "$root/scripts/package" --test --kind run --build-dir "$build" --output "$work/out" --version "$version" >/dev/null
  echo "$work/out/varlune-logger-$version-linux-x86_64-test.run"
}

# The arguments the program's updater passes to a Linux installer.
updater_args() {
  echo --nox11 --quiet -- --update --passive --restart --args
}

# wait_for FILE: up to 10 s for a detached program to write FILE.
wait_for() {
  local i
  for i in $(seq 1 100); do
    [ -e "$1" ] && return 0
    sleep 0.1
  done
  return 1
}
