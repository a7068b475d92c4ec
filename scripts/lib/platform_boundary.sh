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
# nothing else. The folders' layering is checked too: src/common/ includes
# only common/; src/platform/ only common/ and platform/; the subsystems
# (hamlib/, google_auth/, updater/, wsjtx/) only common/, the neutral
# platform headers and their own folder; main/ and core_host/ wire
# everything and may include any folder. tests/, bench/, fuzz/ and localcloud/ are not checked: the
# platform tests exercise the OS on purpose, and localcloud is a Linux-only
# development server, not part of the product.
# Prints each offending line; exits 1 when there is one. Run by scripts/lint.
set -uo pipefail
cd "$(dirname "$0")/../.."

# Exceptions: "path|what is allowed|why". Keep each one named and reasoned.
allowed=(
  "src/updater/release_binding.cpp|os-condition|the release key of the running build (linux-x86_64, windows-x86_64); the Windows updater (issue 21) is changing this file, after which the key can come from platform::os_facts()"
  "src/updater/manifest.cpp|os-condition|the manifest entries this build installs from, in order; same owner and plan as release_binding.cpp"
  "src/wsjtx/listener.cpp|layer|includes main/panic.hpp for log_current_exception (a fault in the event sink is logged and the thread goes on); the WSJT-X engineer (issue 19) owns this file; the function belongs beside the log facade in common/"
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

# The folders of src/ a file in `folder` may include (quoted, by the first
# path segment); generated headers such as build_settings.hpp are not
# folders and are not checked.
src_folders='common|platform|hamlib|google_auth|updater|wsjtx|main|core_host'
allowed_layers() {  # folder
  case "$1" in
    common) echo 'common' ;;
    platform) echo 'common|platform' ;;
    hamlib | google_auth | updater | wsjtx) echo "common|platform|$1" ;;
    *) echo "$src_folders" ;;
  esac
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

# Layering, over every file of src/ (the OS folders included).
mapfile -t all_files < <(git ls-files -co --exclude-standard 'src/*' | grep -E '\.(c|h|cpp|hpp|in)$')
for file in "${all_files[@]}"; do
  [ -f "$file" ] || continue
  exempt "$file" layer && continue
  folder=${file#src/}
  folder=${folder%%/*}
  allowed_here=$(allowed_layers "$folder")
  while IFS= read -r hit; do
    echo "lint: layering: $file:$hit ($folder/ may include only: ${allowed_here//|/, })"
    status=1
  done < <(grep -nE "^[[:space:]]*#[[:space:]]*include[[:space:]]*\"(${src_folders})/" "$file" |
    grep -vE "^[0-9]+:[[:space:]]*#[[:space:]]*include[[:space:]]*\"(${allowed_here})/")
done
exit "$status"
