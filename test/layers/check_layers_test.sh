#!/usr/bin/env bash
# scripts/check-layers on small made-up trees: each case is a tree, the exit
# status it must give and a text its message must hold.
set -uo pipefail
check=${1:?usage: check_layers_test.sh path/to/check-layers}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

# make_tree NAME LAYERS-TEXT FILE=INCLUDE...
make_tree() {
  local dir=$tmp/$1 layers=$2; shift 2
  mkdir -p "$dir"
  printf '%b' "$layers" >"$dir/LAYERS"
  for entry in "$@"; do
    local file=${entry%%=*} inc=${entry#*=}
    mkdir -p "$dir/$(dirname "$file")"
    printf '#include %s\n' "$inc" >>"$dir/$file"
  done
  echo "$dir"
}

# expect NAME STATUS TEXT DIR
expect() {
  local out status
  out=$("$check" "$4" 2>&1); status=$?
  if [ "$status" -ne "$2" ] || ! grep -qF -- "$3" <<<"$out"; then
    echo "FAIL $1: status $status (want $2), output:"; echo "$out"
    failures=$((failures + 1))
  else
    echo "ok   $1"
  fi
}

layers='# bottom first\nbase\nmid side\ntop\n'
expect "includes pointing down pass" 0 "3 includes between the 4 folders" \
  "$(make_tree down "$layers" 'mid/a.h="base/b.h"' 'top/t.cpp=<mid/a.h>' 'side/s.cpp="base/b.h"' 'top/u.cpp="top/t.h"' 'base/b.h=<vector>')"
expect "an include running up fails, naming file and line" 1 "base/b.h:2: base includes top, a layer above it" \
  "$(make_tree up "$layers" 'base/b.h=<cstdint>' 'base/b.h="top/t.h"' 'top/t.h=<string>' 'mid/m.h=<string>' 'side/s.h=<string>')"
expect "angle-bracket includes are checked too" 1 "mid includes top" \
  "$(make_tree angle "$layers" 'mid/m.cpp=<top/t.h>' 'top/t.h=<string>' 'base/b.h=<string>' 'side/s.h=<string>')"
expect "peers on one layer never include each other" 1 "mid includes side, a peer on its own layer" \
  "$(make_tree peer "$layers" 'mid/sub/m.cpp="side/s.h"' 'side/s.h=<string>' 'base/b.h=<string>' 'top/t.h=<string>')"
expect "a folder missing from LAYERS fails" 1 "src/extra is not in src/LAYERS" \
  "$(make_tree unlisted "$layers" 'extra/e.cpp="base/b.h"' 'base/b.h=<string>' 'mid/m.h=<string>' 'side/s.h=<string>' 'top/t.h=<string>')"
expect "a listed folder that does not exist fails" 1 "lists side, which is not a folder" \
  "$(make_tree ghost "$layers" 'base/b.h=<string>' 'mid/m.h=<string>' 'top/t.h=<string>')"
expect "a folder listed twice fails" 1 "base is listed twice" \
  "$(make_tree twice 'base\nmid base\n' 'base/b.h=<string>' 'mid/m.h=<string>')"
expect "a missing LAYERS file fails" 2 "LAYERS is missing" "$(mkdir -p "$tmp/none/a" && echo "$tmp/none")"

[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
