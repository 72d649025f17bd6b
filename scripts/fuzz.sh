#!/bin/sh
# Builds the libFuzzer targets (tests/fuzz) optimised, under ASan and UBSan, and runs them side
# by side for the given seconds each (default 60), from the committed seeds and whatever
# earlier runs kept in build/fuzz. Exits non-zero when a target found something.
#   sh scripts/fuzz.sh [seconds-per-target]
set -eu
seconds="${1:-60}"
case "$seconds" in
    '' | *[!0-9]*) echo "usage: sh scripts/fuzz.sh [seconds-per-target]" >&2; exit 2 ;;
esac
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
sh scripts/setup.sh

build="$root/build/fuzz"
cmake --preset host -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=""
for source in tests/fuzz/*_fuzz.cpp; do
    targets="$targets $(basename "$source" _fuzz.cpp)"
done
# shellcheck disable=SC2046
cmake --build "$build" -j "$(nproc)" --target $(for t in $targets; do printf 'fuzz_%s ' "$t"; done)

export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
for t in $targets; do
    work="$build/fuzz-work/$t"
    mkdir -p "$work/corpus" "$work/artifacts"
    dict=""
    [ -f "tests/fuzz/$t.dict" ] && dict="-dict=tests/fuzz/$t.dict"
    (
        start=$(date +%s)
        status=0
        # shellcheck disable=SC2086
        "$build/bin/fuzz_$t" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 $dict \
            -artifact_prefix="$work/artifacts/" "$work/corpus" "tests/fuzz/corpus/$t" \
            >"$work/log" 2>&1 || status=$?
        echo "$status $(($(date +%s) - start))" >"$work/result"
    ) &
done
echo "fuzz: running$targets for ${seconds}s each; logs in build/fuzz/fuzz-work/<target>/log"
wait

found=0
for t in $targets; do
    work="$build/fuzz-work/$t"
    read -r status elapsed <"$work/result"
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -n 1)
    if [ "$status" -eq 0 ]; then
        echo "$t: ${runs:-?} executions in ${elapsed}s, nothing found"
    else
        found=1
        unit=$(sed -n 's/.*Test unit written to //p' "$work/log" | tail -n 1)
        echo "$t: FOUND after ${runs:-?} executions in ${elapsed}s (exit $status): ${unit:-see log}"
        grep -m 3 -E 'property failed|ERROR: |runtime error' "$work/log" | sed 's/^/    /' || true
    fi
done
exit $found
