#!/usr/bin/env bash
# Sets up, builds everything and runs every test; CI runs exactly this.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/build.sh --test
ctest --test-dir build --output-on-failure
