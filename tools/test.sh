#!/usr/bin/env bash
# Installs what is needed, builds the test configuration and runs every test:
# the unit tests, the secret-store tests against a real keyring, the
# end-to-end tests of the real client under Xvfb, then the portable core's
# unit tests and the lease and release race tests under ThreadSanitizer, the
# same under AddressSanitizer and UndefinedBehaviorSanitizer, and last each
# libFuzzer target for a short fixed time on its seeds (tests/fuzz/README.md).
set -euo pipefail
cd "$(dirname "$0")/.."

./tools/install-deps.sh

cmake --preset test
cmake --build --preset test
ctest --preset test

cmake --preset tsan
cmake --build --preset tsan
ctest --preset tsan

cmake --preset asan
cmake --build --preset asan
ctest --preset asan

cmake --preset fuzz
cmake --build --preset fuzz
ctest --preset fuzz
