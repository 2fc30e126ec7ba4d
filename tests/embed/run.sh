#!/usr/bin/env bash
# Configures tests/embed in a fresh folder, builds its program (and only what that needs) and
# runs it; this project's own tests and benchmarks must stay out of the embedding build.
#     run.sh CMAKE SOURCE_DIR
set -euo pipefail
cmake=$1
source=$2
source "$(dirname "$0")/../scratch.sh"
scratch embed
build=$scratch

"$cmake" -S "$source/tests/embed" -B "$build" -DPARTICLE_DIR="$source" -DCMAKE_BUILD_TYPE=
for part in tests bench; do
    if [[ -e "$build/particle/$part" ]]; then
        echo "embed: the embedded project configured its $part" >&2
        exit 1
    fi
done
"$cmake" --build "$build" --target embed -j 2
"$build/embed"
