# Sourced by the scripts: when scripts/setup installed a Node.js of its own
# (Debian's was older than package-lock.json allows), put it first on PATH so
# that node, npm and npx all run on it, and let native modules (better-sqlite3)
# build against its headers. Nothing changes when no such Node.js is there.
varlune_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
VARLUNE_TOOLS_NODE=$varlune_root/.tools/node
if [ -x "$VARLUNE_TOOLS_NODE/bin/node" ]; then
  case ":$PATH:" in
    *":$VARLUNE_TOOLS_NODE/bin:"*) ;;
    *) PATH=$VARLUNE_TOOLS_NODE/bin:$PATH ;;
  esac
  export PATH
  export npm_config_nodedir=$VARLUNE_TOOLS_NODE
  # Debian's Node.js trusts the system's certificate store; this build carries
  # its own, so it is told to trust the system's too (a company proxy's CA
  # installed in the system then works for both).
  if [ -z "${NODE_EXTRA_CA_CERTS:-}" ] && [ -r /etc/ssl/certs/ca-certificates.crt ]; then
    export NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt
  fi
fi
