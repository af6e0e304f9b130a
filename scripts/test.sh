#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, and runs every test: the normal build
# (unit, integration and e2e tests) and a sanitizer build of the unit and integration tests; then
# builds the Release programs (warnings are errors at -O3 too) and their Debian package.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-debian.sh

jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZQ_WARNINGS_AS_ERRORS=ON
cmake --build build --parallel "$jobs"
ctest --test-dir build --output-on-failure --parallel "$jobs" -LE e2e
# Each end-to-end test runs a real web engine; a few at a time keeps page loads far from the
# tests' time limits on a small machine.
ctest --test-dir build --output-on-failure --parallel 3 -L e2e

cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZQ_SANITIZE=ON -DZQ_BUILD_BENCH=OFF \
  -DZQ_WARNINGS_AS_ERRORS=ON
cmake --build build-sanitize --parallel "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize --output-on-failure --parallel "$jobs" -L 'unit|integration'

cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZQ_WARNINGS_AS_ERRORS=ON \
  -DZQ_BUILD_TESTS=OFF -DZQ_BUILD_BENCH=OFF
cmake --build build-release --parallel "$jobs"
(cd build-release && cpack)
