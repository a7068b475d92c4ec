#!/usr/bin/env bash
# Builds the system package varlune-logger_<version>_amd64.deb from a build
# folder. Run by scripts/package; kept apart from the self-extracting
# installer, which it shares nothing with but the icons and the desktop entry.
#
#   packaging/deb/build-deb.sh BUILD_DIR OUTPUT_DIR VERSION [FILE_NAME]
#
# FILE_NAME defaults to varlune-logger_<version>_amd64.deb (scripts/package
# passes the test package's name).
#
# Layout (Debian's own rigctld is used, not a copy):
#   /usr/lib/varlune-logger/varlune-logger          the program
#   /usr/lib/varlune-logger/resources/hamlib/rigctld -> /usr/bin/rigctld
#   /usr/lib/varlune-logger/resources/page/bundle.js.map  the page's source map (for the log)
#   /usr/lib/varlune-logger/icons/128x128.png        the window's icon
#   /usr/lib/varlune-logger/install-kind             "deb": updates come from the package manager
#   /usr/bin/varlune-logger -> ../lib/varlune-logger/varlune-logger
#   /usr/share/applications/com.varlune.desktop.cat.desktop
#   /usr/share/metainfo/com.varlune.desktop.cat.metainfo.xml
#   /usr/share/icons/hicolor/{32x32,128x128,256x256}/apps/com.varlune.desktop.cat.png
#   /usr/share/doc/varlune-logger/copyright
#
# Depends: what dpkg-shlibdeps finds the program linked against, plus
# xdg-utils (links and folders open through xdg-open) and libhamlib-utils
# (rigctld).
#
# From the environment (a release sets them; .env.example lists them):
#   VARLUNE_PACKAGE_MAINTAINER  "Name <address>" (default: a placeholder)
#   VARLUNE_WEB_BASE_URL        the product web site, the package's homepage
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build_dir=$1
output=$2
version=$3
name=${4:-varlune-logger_${version}_amd64.deb}
app_id=com.varlune.desktop.cat

for tool in dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || { echo "package: $tool is not installed (scripts/setup)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/varlune-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
stage=$work/varlune-logger
lib=$stage/usr/lib/varlune-logger

install -D -m 0755 "$build_dir/varlune-logger" "$lib/varlune-logger"
mkdir -p "$lib/resources/hamlib"
ln -s /usr/bin/rigctld "$lib/resources/hamlib/rigctld"
install -D -m 0644 "$root/icons/128x128.png" "$lib/icons/128x128.png"
# The page bundle's source map, when the build made one: the log names page
# places by source file and line with it.
if [ -f "$build_dir/resources/page/bundle.js.map" ]; then
  install -D -m 0644 "$build_dir/resources/page/bundle.js.map" "$lib/resources/page/bundle.js.map"
fi
printf 'deb\n' > "$lib/install-kind"
chmod 0644 "$lib/install-kind"
mkdir -p "$stage/usr/bin"
ln -s ../lib/varlune-logger/varlune-logger "$stage/usr/bin/varlune-logger"

for pair in 32x32:32x32.png 128x128:128x128.png 256x256:128x128@2x.png; do
  install -D -m 0644 "$root/icons/${pair#*:}" "$stage/usr/share/icons/hicolor/${pair%%:*}/apps/$app_id.png"
done
{
  cat "$root/packaging/varlune-logger.desktop.in"
  printf 'Exec=varlune-logger\n'
  printf 'TryExec=varlune-logger\n'
} > "$work/$app_id.desktop"
install -D -m 0644 "$work/$app_id.desktop" "$stage/usr/share/applications/$app_id.desktop"
maintainer=${VARLUNE_PACKAGE_MAINTAINER:-Varlune Logger <paquetes@varlune.invalid>}
homepage=${VARLUNE_WEB_BASE_URL:-}
# Values go into sed replacements: keep them to one line without the separator.
for value in "$maintainer" "$homepage"; do
  case "$value" in *'|'* | *$'\n'*) echo "package: unusable value for the package: $value" >&2; exit 1 ;; esac
done
metainfo_homepage=
control_homepage=
if [ -n "$homepage" ]; then
  metainfo_homepage="  <url type=\"homepage\">$homepage</url>\n"
  control_homepage="Homepage: $homepage\n"
fi
sed -e "s|@VERSION@|$version|g" -e "s|@DATE@|$(date -u +%Y-%m-%d)|g" -e "s|@HOMEPAGE@|$metainfo_homepage|" \
  "$here/$app_id.metainfo.xml.in" > "$work/$app_id.metainfo.xml"
install -D -m 0644 "$work/$app_id.metainfo.xml" "$stage/usr/share/metainfo/$app_id.metainfo.xml"
install -D -m 0644 "$here/copyright" "$stage/usr/share/doc/varlune-logger/copyright"

# dpkg-shlibdeps reads the package's name from a debian/control beside it.
mkdir -p "$work/debian"
printf 'Source: varlune-logger\n\nPackage: varlune-logger\nArchitecture: amd64\n' > "$work/debian/control"
shlibs=$(cd "$work" && dpkg-shlibdeps -O "$lib/varlune-logger" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
if [ -z "$shlibs" ]; then
  echo "package: dpkg-shlibdeps found no dependencies of $build_dir/varlune-logger" >&2
  exit 1
fi

installed_size=$(du -sk --apparent-size "$stage" | cut -f1)
mkdir -p "$stage/DEBIAN"
sed -e "s|@VERSION@|$version|" -e "s|@DEPENDS@|$shlibs, xdg-utils, libhamlib-utils|" \
  -e "s|@INSTALLED_SIZE@|$installed_size|" -e "s|@MAINTAINER@|$maintainer|" -e "s|@HOMEPAGE@|$control_homepage|" \
  "$here/control.in" > "$stage/DEBIAN/control"

mkdir -p "$output"
rm -f "$output/$name"
dpkg-deb --root-owner-group -Zxz --build "$stage" "$output/$name" >/dev/null
echo "package: $output/$name"
