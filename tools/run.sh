#!/usr/bin/env bash
# Installs what is needed and builds the client for the production ERP origin.
set -euo pipefail
cd "$(dirname "$0")/.."
./tools/install-deps.sh
cmake --preset default
cmake --build --preset default
