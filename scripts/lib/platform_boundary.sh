#!/usr/bin/env bash
# The platform boundary, checked: only the OS folders of the platform layer
# (src/platform/<os>/: linux/, windows/) talk to the operating system. Every
# other file of src/ (the subsystems, common/, main/, and the neutral headers
# and sources in src/platform/ itself) must not
#   - include an OS header (POSIX and Linux headers, the Windows API, GTK,
#     GLib, WebKit, libdw) or a header of an OS folder (platform/linux/…,
#     platform/windows/…);
#   - choose code by OS (#if on _WIN32, __linux__, …).
# A port to another OS then adds a folder under src/platform/ and touches
# nothing else. tests/, bench/, fuzz/ and localcloud/ are not checked: the
# platform tests exercise the OS on purpose, and localcloud is a Linux-only
# development server, not part of the product.
# Prints each offending line; exits 1 when there is one. Run by scripts/lint.
set -uo pipefail
cd "$(dirname "$0")/../.."

# Exceptions: "path|what is allowed|why". Keep each one named and reasoned.
allowed=(
  "src/updater/release_binding.cpp|os-condition|the release key of the running build (linux-x86_64, windows-x86_64); the Windows updater (issue 21) is changing this file, after which the key can come from platform::os_facts()"
  "src/updater/manifest.cpp|os-condition|the manifest entries this build installs from, in order; same owner and plan as release_binding.cpp"
)

# Headers, matched without regard to case (Windows' are case-insensitive):
# whole folders, then single headers by name.
os_folders='sys|linux|netinet|arpa|net|gtk|gdk|gio|gobject|glib[^/">]*|webkit[^/">]*|jsc|javascriptcore|libsoup[^/">]*|elfutils'
os_names='unistd|fcntl|signal|poll|dirent|dlfcn|pwd|grp|spawn|termios|pthread|ifaddrs|netdb|execinfo|ucontext'
os_names+='|windows|win[a-z0-9_]*|ws2[a-z0-9_]*|[a-z0-9_]*api|shlobj|shlwapi|objbase|knownfolders|iphlpapi|dbghelp|psapi|tlhelp32|userenv|bcrypt|io|direct|process'
os_names+='|glib[a-z0-9_-]*|libdw[a-z0-9_-]*|dwarf'
include_pattern="^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"](((${os_folders})/)|((${os_names})\.h[>\"])|platform/[^/\">]+/)"
condition_pattern='^[[:space:]]*#[[:space:]]*(if|ifdef|ifndef|elif)\b.*\b(_WIN32|_WIN64|__linux__|__unix__|__APPLE__|_MSC_VER|__MINGW32__|__MINGW64__|__CYGWIN__)\b'

exempt() {  # path kind
  local entry
  for entry in "${allowed[@]}"; do
    [[ "$entry" == "$1|$2|"* ]] && return 0
  done
  return 1
}

status=0
mapfile -t files < <(git ls-files -co --exclude-standard 'src/*' | grep -E '\.(c|h|cpp|hpp|in)$' | grep -vE '^src/platform/[^/]+/')
for file in "${files[@]}"; do
  [ -f "$file" ] || continue
  if ! exempt "$file" include; then
    while IFS= read -r hit; do
      echo "lint: platform boundary: $file:$hit (an OS header or OS folder outside src/platform/<os>/)"
      status=1
    done < <(grep -niE "$include_pattern" "$file")
  fi
  if ! exempt "$file" os-condition; then
    while IFS= read -r hit; do
      echo "lint: platform boundary: $file:$hit (code chosen by OS outside src/platform/<os>/)"
      status=1
    done < <(grep -nE "$condition_pattern" "$file")
  fi
done
exit "$status"
