#!/bin/sh
# Every name of the program's export list is a defined dynamic symbol of the program.
# Usage: check_exports.sh <program> <export list>
program="$1"
list="$2"
defined=$(nm -D --defined-only "$program" | awk '{print $3}')
names=$(sed -n 's/^ *\([A-Za-z_][A-Za-z0-9_]*\);$/\1/p' "$list")
[ -n "$names" ] || { echo "no names in $list"; exit 1; }
missing=0
for name in $names; do
  echo "$defined" | grep -qx "$name" || { echo "not exported: $name"; missing=1; }
done
echo "$(echo "$names" | wc -l) names checked"
exit $missing
