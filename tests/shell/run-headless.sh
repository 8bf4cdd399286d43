#!/usr/bin/env bash
# Runs a test binary that needs a display and a session bus: a virtual X
# server, its own D-Bus session and a throwaway HOME, so the web engine
# leaves nothing behind in the user's home.
set -euo pipefail
# As root, a network namespace of its own with only loopback: the loopback
# ports the tests serve on are theirs alone, whatever else runs.
if [[ $(id -u) == 0 && -z ${KORVEL_SHELL_NETNS:-} ]]; then
  export KORVEL_SHELL_NETNS=1
  exec unshare --net sh -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi
# The engine's sandbox and the session bus put sockets in the runtime folder,
# and a socket's path has at most 107 bytes: under a long TMPDIR the scratch
# folder goes to /tmp instead.
base=${TMPDIR:-/tmp}
if [[ ${#base} -gt 32 ]]; then base=/tmp; fi
scratch=$(mktemp -d "$base/korvel-shell.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -m 0700 "$scratch/runtime"
export HOME="$scratch" XDG_RUNTIME_DIR="$scratch/runtime" XDG_DATA_HOME="$scratch/data" \
       XDG_CACHE_HOME="$scratch/cache" XDG_CONFIG_HOME="$scratch/config"
exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" dbus-run-session -- "$@"
