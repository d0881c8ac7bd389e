#!/usr/bin/env bash
# Instructions per update of the small state machine (idle and busy), counted by callgrind over the calls the
# benchmark loop makes. Usage: bench/StateMachineInstructions.sh [build dir] [core]
#   (defaults: build/default, core 0; the run is pinned so that the counts do not depend on the machine's load).
set -euo pipefail
BUILD=${1:-build/default}
CORE=${2:-0}
BENCH="$(realpath "$BUILD")/bench/StateMachineBench"
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
for MODE in Idle Busy; do
	taskset -c "$CORE" valgrind --tool=callgrind --toggle-collect='USMInstance::Update(float)' \
		--callgrind-out-file="$OUT/$MODE.out" "$BENCH" --benchmark_filter="Small/$MODE/Ours" \
		--benchmark_min_time=0.2 >"$OUT/$MODE.log" 2>&1
	# Collection runs only inside Update, so the total over the calls from the benchmark loop is the figure. Read
	# from outside the source tree: run inside it, the tool leaves out the caller lines this count needs.
	(cd / && callgrind_annotate --tree=caller --auto=no --threshold=100 "$OUT/$MODE.out" 2>/dev/null) |
		awk -v Mode="$MODE" '
			/PROGRAM TOTALS/ { gsub(",", "", $1); Total = $1 }
			/< .*BM_Small_Ours/ { if (match($0, /\(([0-9,]+)x\)/)) { N = substr($0, RSTART + 1, RLENGTH - 3); gsub(",", "", N); Calls += N } }
			END { if (Calls > 0) printf "%s update: %.0f instructions (%d calls)\n", Mode, Total / Calls, Calls; else { print Mode ": no calls found"; exit 1 } }'
done
