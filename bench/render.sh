#!/usr/bin/env bash
# Times `velk render` through halvex.clap against sox's compand on the same file in
# the same run, and measures the peak resident memory of each: a generated stereo
# 48 kHz 24-bit file (pink noise under a 2 Hz tremolo) of 10 minutes, and of 1
# minute to show that memory does not grow with the length. Each figure is the
# median of RUNS runs (default 3), the two programs taking turns.
# Usage: bench/render.sh [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-3}

"$root/scripts/deps" pkg-config libsndfile1-dev libcairo2-dev sox time

dir="$root/build/bench-render"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELK_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" -j 2 --target velk halvex_clap >/dev/null
velk="$dir/tools/velk/velk"
halvex="$dir/plugins/halvex/halvex.clap"
data="$dir/data"
mkdir -p "$data"

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Wall seconds and peak resident kilobytes of one command, as "SECONDS KB".
measure() { /usr/bin/time -f "%e %M" -o "$data/time" "$@" >/dev/null 2>&1 && cat "$data/time"; }

printf '%-8s %-6s %10s %12s %10s %12s %8s\n' length runs "velk s" "velk MB" "sox s" "sox MB" ratio
for minutes in 10 1; do
    in="$data/in-$minutes.wav"
    [ -f "$in" ] || sox -n -r 48000 -c 2 -b 24 "$in" synth "$((minutes * 60))" pinknoise \
        tremolo 2 90 vol 0.5
    : >"$data/velk" && : >"$data/sox"
    for _ in $(seq "$runs"); do
        measure "$velk" render "$halvex" "$in" "$data/velk.wav" --quiet >>"$data/velk"
        measure sox "$in" "$data/sox.wav" compand 0.01,0.12 6:-18,-18,-6,-15 >>"$data/sox"
    done
    velk_s=$(cut -d' ' -f1 "$data/velk" | median)
    velk_kb=$(cut -d' ' -f2 "$data/velk" | median)
    sox_s=$(cut -d' ' -f1 "$data/sox" | median)
    sox_kb=$(cut -d' ' -f2 "$data/sox" | median)
    awk -v m="$minutes min" -v r="$runs" -v vs="$velk_s" -v vk="$velk_kb" -v ss="$sox_s" \
        -v sk="$sox_kb" 'BEGIN { printf "%-8s %-6s %10.2f %12.1f %10.2f %12.1f %8.2f\n",
            m, r, vs, vk / 1024, ss, sk / 1024, vs / ss }'
done
rm -f "$data/velk.wav" "$data/sox.wav"
