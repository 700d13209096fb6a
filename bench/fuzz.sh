#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer, AddressSanitizer + UndefinedBehaviorSanitizer)
# and runs every fuzz program for the given number of seconds, starting from its seed
# corpus in fuzz/corpus/. Prints, per program, the executions, their rate, the coverage
# reached (edges and features), the inputs it added and its peak memory.
#
#   bench/fuzz.sh [seconds per program, default 60] [program names, default all]
#
# New inputs go to build/fuzz/corpus/<name>/ (kept between runs), logs to
# build/fuzz/logs/, and an input that breaks a program to build/fuzz/artifacts/.
set -euo pipefail

seconds=${1:-60}
shift || true
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
    names=(uu_decode reply_parse masked_edit card_command state_file scenario json_string firmware_footer)
fi
targets=()
for name in "${names[@]}"; do targets+=("fuzz_$name"); done

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"${JOBS:-2}" --target "${targets[@]}" >/dev/null

out=build/fuzz
mkdir -p "$out/logs" "$out/artifacts"
printf '%-14s %12s %10s %8s %8s %8s %8s  %s\n' program executions exec/s edges features added rss_mb result
failed=0
for name in "${names[@]}"; do
    mkdir -p "$out/corpus/$name"
    log="$out/logs/$name.log"
    status=0
    "$out/fuzz/fuzz_$name" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$out/artifacts/$name-" "$out/corpus/$name" "fuzz/corpus/$name" >"$log" 2>&1 ||
        status=$?
    stat() { sed -n "s/^stat::$1: *//p" "$log" | tail -1; }
    # The last status line holds the coverage: "#N DONE cov: E ft: F corp: ...".
    last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
    edges=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
    features=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
    result=ok
    if [ "$status" -ne 0 ]; then
        result="FOUND: $(grep -m1 -E 'fuzz check failed|ERROR: (AddressSanitizer|libFuzzer)|runtime error' "$log" || echo "exit $status") (see $log)"
        failed=1
    fi
    printf '%-14s %12s %10s %8s %8s %8s %8s  %s\n' "$name" "$(stat number_of_executed_units)" \
        "$(stat average_exec_per_sec)" "${edges:--}" "${features:--}" "$(stat new_units_added)" \
        "$(stat peak_rss_mb)" "$result"
done
exit $failed
