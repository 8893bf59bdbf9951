#!/usr/bin/env bash
# Sets up, builds, fuzzes the readers for a bounded time, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=${DORV_JOBS:-$(nproc)}

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"

# The two programs as a user builds them, Release (-O3), with g++ and with clang, warnings as
# errors: a warning that only an optimised build raises fails here before a user meets it.
for cxx in g++ clang++; do
  cc=gcc; [ "$cxx" = clang++ ] && cc=clang
  cmake -S . -B "build-release-$cc" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx"
  cmake --build "build-release-$cc" -j "$jobs" --target dorv dorvctl
done

if ls fuzz/*_fuzz.cpp >/dev/null 2>&1; then
  cmake -S . -B build-fuzz -G Ninja -DDORV_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  cmake --build build-fuzz -j "$jobs"
  # DORV_FUZZ_SECONDS is the whole fuzzing budget (about a minute), shared by the targets.
  targets=(build-fuzz/fuzz/*_fuzz)
  total=${DORV_FUZZ_SECONDS:-60}
  secs=$(( total / ${#targets[@]} ))
  [ "$secs" -ge 1 ] || secs=1
  for f in "${targets[@]}"; do
    name=$(basename "$f")
    corpus="fuzz/corpus-$name"
    mkdir -p "$corpus"
    seeds=()
    [ -d "fuzz/seeds/$name" ] && seeds=("fuzz/seeds/$name")
    echo "fuzzing $name for ${secs}s"
    "$f" -max_total_time="$secs" -max_len=65536 -rss_limit_mb=2048 -timeout=10 \
      -print_final_stats=1 "$corpus" "${seeds[@]}" 2>&1 | tail -n 12
  done
fi

ctest --test-dir build --output-on-failure -j "$jobs"
