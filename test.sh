#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps
scripts/check-format
scripts/file-map --check
jobs=$(nproc)
# The tests spend most of their time waiting for drives, links and time-outs,
# not computing: three at a time per core keep a small machine busy.
test_jobs=$((3 * jobs))
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure -j"$test_jobs" "$@")

# The CAN library tests once more under AddressSanitizer + UBSan (any finding
# fails the test), in a build of their own with only what they need. -O0 and
# line tables only (-g1, enough for the reports' stacks) keep the instrumented
# build short; the tests mostly wait on the bus.
san="-O0 -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS="$san" -DCMAKE_CXX_FLAGS="$san" \
    -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined"
cmake --build build-asan -j"$jobs" --target can_tests
(cd build-asan &&
    LSAN_OPTIONS="suppressions=$PWD/../tests/lsan.supp:print_suppressions=0" \
        UBSAN_OPTIONS=print_stacktrace=1 \
        ctest --output-on-failure -j"$test_jobs" -L can -E '_tsan$' "$@")
