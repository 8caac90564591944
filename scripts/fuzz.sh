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
    fuzz_database_path)
work="$(mktemp -d /tmp/korvane-fuzz.XXXXXX)"
trap 'rm -rf "$work"' EXIT
findings="$PWD/$SANITIZER_BUILD_DIR/fuzz-findings"
rm -rf "$findings" && mkdir -p "$findings"

run_target()
{
    local target="$1"
    mkdir -p "$work/$target" "$findings/$target"
    cp -r "tests/fuzz/corpus/$target/." "$work/$target/"
    # Long texts come from the seeds that repeat a part (see tests/fuzz/FuzzSupport.h), so
    # work growing faster than the length shows as a hang within the run.
    "$SANITIZER_BUILD_DIR/tests/fuzz/$target" "$work/$target" -max_len=100000 \
        -timeout="${FUZZ_TIMEOUT:-5}" -rss_limit_mb=2048 -max_total_time="$seconds" \
        -print_final_stats=1 -artifact_prefix="$findings/$target/" \
        >"$findings/$target.log" 2>&1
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
printf '%-20s %12s %10s %8s %s\n' target executions "exec/s" "rss MB" result
for i in "${!targets[@]}"; do
    target="${targets[$i]}"
    log="$findings/$target.log"
    final_stat() { sed -n "s/^stat::$1: *//p" "$log" | tail -n1; }
    result=ok
    if [ "${statuses[$i]}" -ne 0 ]; then
        result="FAILED (status ${statuses[$i]}, see $log)"
        failed=1
    fi
    printf '%-20s %12s %10s %8s %s\n' "$target" "$(final_stat number_of_executed_units)" \
        "$(final_stat average_exec_per_sec)" "$(final_stat peak_rss_mb)" "$result"
done
if [ "$failed" -ne 0 ]; then
    for target in "${targets[@]}"; do
        grep -E -A30 "ERROR: |ALARM|invariant broken|out-of-memory" "$findings/$target.log" | head -60 >&2 || true
    done
    exit 1
fi
