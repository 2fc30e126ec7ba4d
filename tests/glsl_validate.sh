#!/usr/bin/env bash
# Usage: glsl_validate.sh VALIDATOR NAME.STAGE.glsl...
# Compiles each shader source with glslangValidator behind the prelude that the host's
# createshaders puts before every stage; STAGE (vert, geom or frag) picks the stage. With one
# source the stage is checked on its own; with several they are also linked into one program,
# which catches stage interfaces whose types disagree.
set -euo pipefail

validator=$1
shift
prelude=$'#version 430\nuniform float u_time;\n#line 1\n'

source "$(dirname "$0")/scratch.sh"
scratch glsl
work=$scratch

# prelude, source
staged=()
for src in "$@"; do
    name=$(basename "$src" .glsl)
    case "${name##*.}" in
        vert | geom | frag) ;;
        *)
            echo "glsl_validate: $src: no stage (.vert, .geom or .frag) before .glsl" >&2
            exit 2
            ;;
    esac
    { printf '%s' "$prelude"; cat "$src"; } >"$work/$name"
    staged+=("$name")
done

# compile, and link when there are several stages
link=()
if [[ ${#staged[@]} -gt 1 ]]; then
    link=(-l)
fi
cd "$work"
if ! "$validator" "${link[@]}" "${staged[@]}"; then
    echo "glsl_validate: glslangValidator rejected $*" >&2
    exit 1
fi
