#!/usr/bin/env bash
# Installs what is needed, builds the client for the local demo origins and
# opens it on a demo ERP served from this machine: a login page with saved
# logins and a WhatsApp workspace with the pane and the assistant at work
# (tools/demo.py says more; --out DIR puts the headless screenshots there).
# The production client is built with: cmake --preset default && cmake --build --preset default
set -euo pipefail
cd "$(dirname "$0")/.."
./tools/install-deps.sh
cmake --preset test
cmake --build --preset test --target korvel-desktop
exec python3 tools/demo.py build/test "$@"
