#!/usr/bin/env bash
# Installs what is missing, then configures and builds into build/ (a
# release build unless build/ was configured otherwise).
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh
cmake -S . -B build
cmake --build build -j "$(nproc)"
