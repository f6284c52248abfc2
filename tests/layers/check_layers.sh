#!/usr/bin/env bash
# The layers stand one way: the kernel includes no header of the standard
# library or the runtime and links none of their targets; the standard
# library includes no header of the runtime and links none of its targets.
# Usage: check_layers.sh <source folder>
set -u
root=${1:?source folder}
status=0

# The include prefixes of a layer: the folders below its include/.
prefixes() {
  local d
  for d in "$root/$1"/include/*/; do
    [ -d "$d" ] && basename "$d"
  done
}

# check <folder> <layer above it>...
check() {
  local folder=$1 layer p hits
  shift
  for layer in "$@"; do
    for p in $( (prefixes "$layer"; echo "$layer") | sort -u); do
      hits=$(grep -rnE --include='*.cpp' --include='*.c' --include='*.h' \
        "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]([^\">]*/)?$p/" "$root/$folder")
      if [ -n "$hits" ]; then
        echo "$folder/ includes a header of $layer/:"
        echo "$hits"
        status=1
      fi
    done
  done
}

# check_links <folder> <target pattern>: no target of a layer above.
check_links() {
  local hits
  hits=$(grep -nE "target_link_libraries\([^)]*($2)" "$root/$1/CMakeLists.txt")
  if [ -n "$hits" ]; then
    echo "$1/ links a target of a layer above it:"
    echo "$hits"
    status=1
  fi
}

check kernel stdlib runtime
check stdlib runtime
check_links kernel 'z8stdlib|rt_[a-z_]+'
check_links stdlib 'rt_[a-z_]+'
[ "$status" -eq 0 ] && echo "layers stand one way"
exit "$status"
