#!/bin/sh
# Varlune Logger's per-user installer, run by the self-extracting archive
# from the folder it unpacked (no administrator rights needed).
#
#   installer.run                      install or replace, then say where
#   installer.run -- --update --passive --restart --args ARG...
#                                      what the program's updater runs: replace
#                                      the installed version without asking,
#                                      then start it again with ARG...
#
# Files: $XDG_DATA_HOME/varlune-logger/ (program, resources/hamlib/rigctld,
# VERSION), icons under $XDG_DATA_HOME/icons/hicolor/, and the desktop entry
# $XDG_DATA_HOME/applications/com.varlune.desktop.cat.desktop.
#
# The program uses the system's libraries (GTK, WebKitGTK, Hamlib, …). Before
# anything is installed, each one listed in REQUIREMENTS (made by
# packaging/requirements.sh) is looked for; when one is missing nothing is
# installed and the Debian packages to install are named.
set -eu

app_id=com.varlune.desktop.cat
update=no
passive=no
restart=no
while [ $# -gt 0 ]; do
  case "$1" in
    --update) update=yes ;;
    --passive) passive=yes ;;
    --restart) restart=yes ;;
    --args) shift; break ;;
    *) echo "install: unknown option: $1" >&2; exit 2 ;;
  esac
  shift
done
# What remains in "$@" are the program's own arguments for the restart.

say() {
  if [ "$passive" = no ]; then
    echo "$@"
  fi
}

payload=$(cd "$(dirname "$0")" && pwd)
version=$(cat "$payload/VERSION")
if [ -z "${HOME:-}" ] && [ -z "${XDG_DATA_HOME:-}" ]; then
  echo "install: neither HOME nor XDG_DATA_HOME is set" >&2
  exit 1
fi
data_home=${XDG_DATA_HOME:-$HOME/.local/share}
dest=$data_home/varlune-logger
program=$dest/varlune-logger

# Starts the installed program again, detached and without a terminal, with
# the TMPDIR it had: the updater gives the installer its own folder as TMPDIR,
# which the program removes when it starts.
start_program() {
  if [ "${VARLUNE_TMPDIR_BEFORE+set}" = set ]; then
    if [ -n "$VARLUNE_TMPDIR_BEFORE" ]; then
      TMPDIR=$VARLUNE_TMPDIR_BEFORE
      export TMPDIR
    else
      unset TMPDIR
    fi
    unset VARLUNE_TMPDIR_BEFORE
  fi
  if command -v setsid >/dev/null 2>&1; then
    setsid "$program" "$@" </dev/null >/dev/null 2>&1 &
  else
    nohup "$program" "$@" </dev/null >/dev/null 2>&1 &
  fi
}

# Whether a shared library of this name is on the system: the linker's cache
# first, then the usual folders (ldconfig is not on a user's PATH in Debian).
linker_cache=
for ldconfig in "$(command -v ldconfig 2>/dev/null || true)" /sbin/ldconfig /usr/sbin/ldconfig; do
  if [ -n "$ldconfig" ] && [ -x "$ldconfig" ]; then
    linker_cache=$("$ldconfig" -p 2>/dev/null || true)
    break
  fi
done
have_library() {
  if [ -n "$linker_cache" ] && printf '%s\n' "$linker_cache" | awk -v so="$1" '$1 == so { found = 1 } END { exit !found }'; then
    return 0
  fi
  for folder in /lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu /lib64 /usr/lib64 /lib /usr/lib; do
    [ -e "$folder/$1" ] && return 0
  done
  return 1
}

# Lists what REQUIREMENTS names and this system lacks; says which Debian
# packages bring it and fails, before anything is touched.
check_requirements() {
  [ -f "$payload/REQUIREMENTS" ] || return 0
  missing=
  packages=
  while read -r kind name package; do
    case "$kind" in
      lib) have_library "$name" && continue ;;
      cmd) command -v "$name" >/dev/null 2>&1 && continue ;;
      *) continue ;;
    esac
    missing="$missing${missing:+, }$name"
    case " $packages " in
      *" $package "*) ;;
      *) packages="$packages${packages:+ }$package" ;;
    esac
  done < "$payload/REQUIREMENTS"
  [ -z "$missing" ] && return 0
  {
    echo "No se puede instalar Varlune Logger $version: a este sistema le falta lo que el programa necesita ($missing)."
    echo "Instalalo con:"
    echo "  sudo apt install $packages"
    echo "y volvé a ejecutar este instalador."
  } >&2
  return 1
}

# The updater ends its process right after starting this script; wait (a
# little) until no process runs the installed program any more, so the
# restart does not meet the old instance.
wait_for_old_instance() {
  tries=0
  while [ $tries -lt 100 ]; do
    # One readlink for all processes (GNU readlink takes many paths).
    if ! readlink /proc/[0-9]*/exe 2>/dev/null | grep -Fqx -e "$program" -e "$program (deleted)"; then
      return 0
    fi
    sleep 0.1
    tries=$((tries + 1))
  done
  return 0
}
if [ "$update" = yes ]; then
  wait_for_old_instance
fi

if ! check_requirements; then
  # An update that cannot be installed leaves the installed version as it
  # was; it is started again so that the operator is not left without it.
  if [ "$restart" = yes ] && [ -x "$program" ]; then
    start_program "$@"
  fi
  exit 1
fi

say "Instalando Varlune Logger $version en $dest"
mkdir -p "$data_home"
staging=$(mktemp -d "$data_home/.varlune-logger.new.XXXXXX")
trap 'rm -rf "$staging"' EXIT
mkdir -p "$staging/resources/hamlib"
cp "$payload/varlune-logger" "$staging/varlune-logger"
cp "$payload/resources/hamlib/rigctld" "$staging/resources/hamlib/rigctld"
if [ -f "$payload/resources/page/bundle.js.map" ]; then
  mkdir -p "$staging/resources/page"
  cp "$payload/resources/page/bundle.js.map" "$staging/resources/page/bundle.js.map"
fi
chmod 0755 "$staging/varlune-logger" "$staging/resources/hamlib/rigctld"
cp "$payload/VERSION" "$staging/VERSION"
chmod 0755 "$staging"

# Swap the folders: the old version stays whole until the new one is in place.
if [ -e "$dest" ]; then
  old=$(mktemp -d "$data_home/.varlune-logger.old.XXXXXX")
  rmdir "$old"
  mv "$dest" "$old"
  mv "$staging" "$dest"
  rm -rf "$old"
else
  mv "$staging" "$dest"
fi
trap - EXIT

for icon in "$payload"/icons/*.png; do
  [ -e "$icon" ] || continue
  size=$(basename "$icon" .png)
  case "$size" in
    *@2x) base=${size%@2x}; size="${base}@2" ;;
  esac
  folder=$data_home/icons/hicolor/$size/apps
  mkdir -p "$folder"
  cp "$icon" "$folder/$app_id.png"
done

mkdir -p "$data_home/applications"
# Exec quotes the path (the data folder may hold spaces) with the desktop
# entry's escapes: \ " ` $ get a backslash inside the quotes, and the value's
# own backslash escaping doubles every backslash again; % is written %%.
quoted=$(printf '%s' "$program" | sed -e 's/\\/\\\\\\\\/g' -e 's/["`$]/\\\\&/g' -e 's/%/%%/g')
{
  cat "$payload/varlune-logger.desktop.in"
  printf 'Exec="%s"\n' "$quoted"
  printf 'X-Varlune-Version=%s\n' "$version"
} > "$data_home/applications/$app_id.desktop"
chmod 0644 "$data_home/applications/$app_id.desktop"
if command -v update-desktop-database >/dev/null 2>&1; then
  update-desktop-database "$data_home/applications" >/dev/null 2>&1 || true
fi

say "Varlune Logger $version instalado. Iniciá el programa desde el menú o con: $program"

if [ "$restart" = yes ]; then
  start_program "$@"
fi
exit 0
