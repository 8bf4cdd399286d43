#!/bin/sh
# Runs a test program against a Secret Service of its own: a private D-Bus
# session bus (no service activation, so nothing starts behind the test's
# back), a temporary HOME and XDG directories, and a gnome-keyring-daemon whose
# login keyring is created and unlocked with a throw-away password. Nothing of
# the user's own session or keyring is reached. Exits 77 (skipped) when the
# tools are missing.
#
#   run-in-keyring.sh PROGRAM [ARGS...]
set -eu

for tool in dbus-run-session gnome-keyring-daemon gdbus; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool is not installed (tools/install-deps.sh installs it)" >&2
    exit 77
  fi
done

# The session bus and the daemon put sockets in the runtime folder, and a
# socket's path has at most 107 bytes: under a long TMPDIR the sandbox goes
# to /tmp instead.
base=${TMPDIR:-/tmp}
if [ "${#base}" -gt 32 ]; then base=/tmp; fi
root=$(mktemp -d "$base/korvel-keyring.XXXXXX")
cleanup() { rm -rf "$root" 2>/dev/null || true; }
trap cleanup EXIT INT TERM

mkdir -p "$root/home" "$root/data" "$root/config" "$root/cache" "$root/runtime"
chmod 700 "$root/runtime"
cat >"$root/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$root/runtime</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF

export HOME="$root/home"
export XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" XDG_CACHE_HOME="$root/cache"
export XDG_RUNTIME_DIR="$root/runtime"
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL SSH_AUTH_SOCK DISPLAY WAYLAND_DISPLAY
# The test restarts the daemon with it after stopping it.
export KORVEL_KEYRING_PASSWORD="korvel-test-keyring"
export KORVEL_KEYRING_SANDBOX="$root"

# The daemon runs in the foreground under the session's shell, so it is
# stopped by its process id when the program ends, whatever the program did.
status=0
dbus-run-session --config-file="$root/bus.conf" -- sh -c '
  printf %s "$KORVEL_KEYRING_PASSWORD" |
    gnome-keyring-daemon --foreground --unlock --components=secrets >"$KORVEL_KEYRING_SANDBOX/keyring.log" 2>&1 &
  daemon=$!
  if ! gdbus wait --session --timeout 20 org.freedesktop.secrets; then
    echo "gnome-keyring-daemon did not start:" >&2
    cat "$KORVEL_KEYRING_SANDBOX/keyring.log" >&2
    kill "$daemon" 2>/dev/null
    exit 1
  fi
  status=0
  "$@" || status=$?
  kill "$daemon" 2>/dev/null
  wait "$daemon" 2>/dev/null
  exit $status' run-in-keyring "$@" || status=$?
exit $status
