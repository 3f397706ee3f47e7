#!/usr/bin/env bash
# Each folder is a layer that includes only itself and the layers below it:
# a quoted include of a folder above or beside it fails the test, naming
# the file and the line. Generated headers (version.h) belong to no layer.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}

declare -A allowed=(
  [protocol]="protocol"
  [serial]="serial"
  [link]="link serial protocol"
  [simulator]="simulator link serial protocol"
  # Dozor's window sits on the shared widgets, as the other two programs do.
  [monitor]="monitor widgets simulator link serial protocol"
  [widgets]="widgets link serial protocol"
  [controller_sim]="controller_sim widgets simulator link serial protocol"
  [display_sim]="display_sim widgets simulator link serial protocol"
)

status=0
for layer in "${!allowed[@]}"; do
  while IFS=: read -r file line text; do
    included=$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"$text")
    [[ $included == */* ]] || continue  # a generated header or a neighbour in the folder
    folder=${included%%/*}
    if [[ " ${allowed[$layer]} " != *" $folder "* ]]; then
      echo "$file:$line: $layer includes $included (from $folder, not below it)"
      status=1
    fi
  done < <(grep -rn --include='*.h' --include='*.cpp' '#include "' "$root/$layer" || true)
done
[ $status -eq 0 ] && echo "every layer includes only itself and the layers below it"
exit $status
