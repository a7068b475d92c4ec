#!/usr/bin/env bash
# Writes what the self-extracting installer checks before it installs: each
# shared library the program and rigctld are linked against, and each command
# the program runs, with the Debian package that provides it here (the build
# machine is the Debian release the installer is made for).
#
#   packaging/requirements.sh PROGRAM RIGCTLD > REQUIREMENTS
#
# Lines: "lib SONAME PACKAGE" and "cmd COMMAND PACKAGE".
set -euo pipefail

package_of_path() {
  local owner
  owner=$(dpkg -S "$1" 2>/dev/null | head -n1) || true
  if [ -z "$owner" ]; then
    owner=$(dpkg -S "$(readlink -f "$1")" 2>/dev/null | head -n1) || true
  fi
  # "libfoo1:amd64: /usr/lib/…" → "libfoo1"
  owner=${owner%%: *}
  printf '%s' "${owner%%:*}"
}

library_path() {
  # awk reads to the end, so that ldconfig never meets a closed pipe.
  ldconfig -p 2>/dev/null | awk -v so="$1" '!found && $1 == so && /x86-64/ { print $NF; found = 1 }'
}

sonames=$(for binary in "$@"; do
  # A stand-in program (a script, in the installer tests) needs no library.
  if [ "$(head -c 4 "$binary" | od -An -c | tr -d ' ')" = '177ELF' ]; then
    readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'
  fi
done | sort -u)

for soname in $sonames; do
  path=$(library_path "$soname")
  pkg=
  [ -n "$path" ] && pkg=$(package_of_path "$path")
  if [ -z "$pkg" ]; then
    echo "requirements: no Debian package provides $soname here" >&2
    exit 1
  fi
  echo "lib $soname $pkg"
done
# Links and folders open through xdg-open.
echo "cmd xdg-open xdg-utils"
