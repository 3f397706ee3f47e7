#!/usr/bin/env bash
# No layer above protocol/ names a particular protocol: it speaks of the one
# it is given, through the registry. A built-in description, its kind or its
# own header named there fails the test, naming the file and the line.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}

pattern='\bk(HaltenRs|QsS4|TestMode)(Kind)?\b|#include "protocol/(halten|qs_s4)\.h"'
status=0
for layer in serial link simulator widgets monitor controller_sim display_sim; do
  if grep -rnE --include='*.h' --include='*.cpp' "$pattern" "$root/$layer"; then status=1; fi
done
[ $status -eq 0 ] && echo "no layer above protocol/ names a particular protocol"
exit $status
