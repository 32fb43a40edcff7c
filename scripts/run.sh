#!/usr/bin/env bash
# Sets up, builds and starts ./build/prvosito in the repository's folder,
# answering its questions from this terminal (or from a pipe).
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/build.sh
exec ./build/prvosito
