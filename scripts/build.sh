#!/usr/bin/env bash
# Installs what is missing, then configures and builds into build/.
#
#   scripts/build.sh          only the two programs, build/prvosito and
#                             build/prvosito-kontrola: no test framework needed
#   scripts/build.sh --test   everything: the programs, the tests and, when
#                             Google Benchmark is installed, the kernel benchmark
#
# A build/ that is not yet configured is configured without the tests for the
# first form; one that already has them keeps them, so that building the
# programs never takes away what test.sh set up. A release build unless
# build/ was configured otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."

configure=(cmake -S . -B build --log-level=WARNING)
case "${1-}" in
    "")
        ./scripts/setup.sh
        [[ -f build/CMakeCache.txt ]] || configure+=(-DBUILD_TESTING=OFF)
        targets=(--target prvosito prvosito-kontrola)
        ;;
    --test)
        ./scripts/setup.sh --test
        configure+=(-DBUILD_TESTING=ON)
        targets=()
        ;;
    *) echo "Pouzitie: scripts/build.sh [--test]" >&2; exit 1 ;;
esac

"${configure[@]}"
cmake --build build -j "$(nproc)" "${targets[@]}"
