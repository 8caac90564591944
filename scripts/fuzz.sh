#!/usr/bin/env bash
# Runs every libFuzzer target of tests/fuzz for a bounded time from its committed seed corpus
# (copied, so the committed one never grows), two at a time. A crash, a hang (an input taking
# longer than FUZZ_TIMEOUT seconds), a leak or a broken invariant fails the run, and the input
# that did it is kept under build-asan/fuzz-findings/.
# Usage: scripts/fuzz.sh [seconds per target, default 45]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-45}"
. scripts/sanitizer-env.sh
install_sanitizer_deps
start=$SECONDS
build_asan fuzz_targets
echo "Fuzz targets built: $((SECONDS - start)) s"

targets=(fuzz_number fuzz_settings_file fuzz_help_file fuzz_board_table fuzz_prologix
    fuzz_database_path fuzz_test_id_order)
work="$(mktemp -d /tmp/korvane-fuzz.XXXXXX)"
trap 'rm -rf "$work"' EXIT
findings="$PWD/$SANITIZER_BUILD_DIR/fuzz-findings"
rm -rf "$findings" && mkdir -p "$findings"

run_target()
{
    local target="$1" short="$work/$1/short" long="$work/$1/long"
    mkdir -p "$short" "$long" "$findings/$target"
    cp -r "tests/fuzz/corpus/$target/." "$short/"
    rm -f "$short"/pumped_*
    # Two thirds of the time on short inputs, where the fuzzer runs thousands of inputs a
    # second and explores the readers' branches; then the seeds that repeat a part to 200,000
    # bytes (see tests/fuzz/FuzzSupport.h) and all that was found so far, with long inputs, so
    # that work growing faster than the length shows as a hang.
    run_phase "$target" short $((seconds - seconds / 3)) -max_len=4096 "$short" &&
        cp -r "$short/." "tests/fuzz/corpus/$target/." "$long/" &&
        run_phase "$target" long $((seconds / 3)) -max_len=100000 "$long"
}

run_phase()
{
    local target="$1" phase="$2" time="$3" length="$4" corpus="$5"
    "$SANITIZER_BUILD_DIR/tests/fuzz/$target" "$corpus" "$length" \
        -timeout="${FUZZ_TIMEOUT:-5}" -rss_limit_mb=2048 -max_total_time="$time" \
        -print_final_stats=1 -artifact_prefix="$findings/$target/" \
        >"$findings/$target.$phase.log" 2>&1
}

statuses=()
pids=()
for target in "${targets[@]}"; do
    if [ ${#pids[@]} -ge 2 ]; then
        wait "${pids[0]}" && statuses+=(0) || statuses+=($?)
        pids=("${pids[@]:1}")
    fi
    run_target "$target" &
    pids+=($!)
done
for pid in "${pids[@]}"; do
    wait "$pid" && statuses+=(0) || statuses+=($?)
done

failed=0
final_stat() { sed -n "s/^stat::$2: *//p" "$1" 2>/dev/null | tail -n1; }
printf '%-20s %12s %12s %8s %s\n' target "short inputs" "long inputs" "rss MB" result
for i in "${!targets[@]}"; do
    target="${targets[$i]}"
    result=ok
    if [ "${statuses[$i]}" -ne 0 ]; then
        result="FAILED (status ${statuses[$i]}, see $findings/$target.*.log)"
        failed=1
    fi
    printf '%-20s %12s %12s %8s %s\n' "$target" \
        "$(final_stat "$findings/$target.short.log" number_of_executed_units)" \
        "$(final_stat "$findings/$target.long.log" number_of_executed_units)" \
        "$(final_stat "$findings/$target.long.log" peak_rss_mb)" "$result"
done
if [ "$failed" -ne 0 ]; then
    for log in "$findings"/*.log; do
        grep -E -A30 "ERROR: |ALARM|invariant broken|out-of-memory" "$log" | head -60 >&2 || true
    done
    exit 1
fi
