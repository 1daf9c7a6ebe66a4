#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test headless:
#   1. the whole suite (unit, real ptys and processes, mock logind, Xvfb),
#   2. the Debian package: lintian and desktop-file-validate, then its programs
#      started, unpacked into a temporary folder (installed with apt only in
#      CI as root),
#   3. the unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer,
#   4. the fuzz targets over the settings reader, for a bounded time.
# TOVANEL_JOBS sets the number of build and test jobs (default: every core).
# Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")"
source tools/deps.sh

jobs=$(tovanel_jobs)
tovanel_install_missing

# Nothing in a test may reach a real logind or a desktop session.
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=/nonexistent/tovanel-test-no-system-bus"
export DBUS_SESSION_BUS_ADDRESS="disabled:"
export XDG_RUNTIME_DIR="$(mktemp -d /tmp/tovanel-test-runtime.XXXXXX)"
chmod 700 "$XDG_RUNTIME_DIR"
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
unset DISPLAY WAYLAND_DISPLAY

echo "== build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DTOVANEL_BENCH=ON >/dev/null
cmake --build build -j "$jobs"

echo "== tests"
ctest --test-dir build --output-on-failure -j "$jobs" | tee build/ctest.log

echo "== Debian package: build, lintian, start the packaged programs"
tools/package-check.sh

echo "== unit tests under ASan and UBSan"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTOVANEL_SANITIZE=ON -DTOVANEL_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs" -L unit | tee build-asan/ctest.log

echo "== fuzzing"
tools/fuzz.sh "${TOVANEL_FUZZ_SECONDS:-30}"

echo "== benchmarks, briefly (figures are rough; they never fail the tests)"
bench/run --quick build || echo "the benchmarks did not run through"

count() { sed -n 's/.* tests passed, 0 tests failed out of \([0-9]*\)$/\1/p' "$1"; }
echo "== all tests passed"
echo "ctest: $(( $(count build/ctest.log) + $(count build-asan/ctest.log) )) passed, 0 failed"
