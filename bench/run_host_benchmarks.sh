#!/bin/sh
# Host benchmarks (not tests): start-up and memory beside a minimal WebKitGTK
# host, bridge round trips beside the same work in C++, and the CAT poll
# through the bridge beside bench_cat_poll. Builds what it needs, runs
# everything under a virtual display and prints a table at the end.
#
#   bench/run_host_benchmarks.sh
#
# Uses the lead's build/varlune-logger (runs scripts/build only when it is
# missing) and its own build folder build-bench/ for the C++ benchmarks and the
# minimal host. Takes /tmp/varlune-rigctld-4532.lock while it uses port 4532.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"

if [ ! -x build/varlune-logger ]; then
    scripts/build
fi

BENCH_BUILD="$ROOT/build-bench"
cmake -S "$ROOT" -B "$BENCH_BUILD" -G Ninja -DVARLUNE_BUILD_BENCH=ON >/dev/null
ninja -C "$BENCH_BUILD" bench_cat_poll bench_sql_select >/dev/null

# The floor of the start-up figure: GTK 3 + WebKitGTK 4.1 and nothing else.
# shellcheck disable=SC2046
cc -O2 -o "$BENCH_BUILD/bench/minimal_host" bench/startup/minimal_host.c \
    $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)

export VARLUNE_APP_BIN="$ROOT/build/varlune-logger"
export VARLUNE_MINIMAL_HOST="$BENCH_BUILD/bench/minimal_host"
export VARLUNE_BENCH_BIN="$BENCH_BUILD/bench"
exec xvfb-run -a -s "-screen 0 1280x1024x24" \
    npx vite-node --config vitest.config.ts bench/host_bench.ts
