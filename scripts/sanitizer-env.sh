# Sourced by scripts/sanitize.sh and scripts/fuzz.sh: the one clang build both use, and the
# sanitizer options that turn every report into a failing exit status.
# Usage: . scripts/sanitizer-env.sh; build_asan [cmake target ...]

SANITIZER_BUILD_DIR="${SANITIZER_BUILD_DIR:-build-asan}"
# Exit status 23 from any sanitizer, so a report is never mistaken for an ordinary failure.
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:exitcode=23:abort_on_error=0:detect_stack_use_after_return=1:check_initialization_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:exitcode=23"
export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0:exitcode=23"

# Debian's clang-14 with its run-time libraries: the sanitizers and libFuzzer.
install_sanitizer_deps()
{
    scripts/deps.sh clang-14 libclang-rt-14-dev libfuzzer-14-dev
}

# Configures (once) and builds the given targets, or everything, with -O1 as the sanitizers
# suggest: fast enough for the suite, and the frames still readable in a report.
build_asan()
{
    if [ ! -f "$SANITIZER_BUILD_DIR/CMakeCache.txt" ]; then
        CXX=clang++-14 CC=clang-14 cmake -S . -B "$SANITIZER_BUILD_DIR" -DCMAKE_BUILD_TYPE=Debug \
            -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DBUILD_TESTING=ON -DKORVANE_BUILD_BENCH=OFF \
            -DKORVANE_SANITIZE=ON -DKORVANE_FUZZ=ON >/dev/null
    fi
    local targets=()
    for t in "$@"; do targets+=(--target "$t"); done
    cmake --build "$SANITIZER_BUILD_DIR" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" "${targets[@]}"
}
