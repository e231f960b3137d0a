#!/usr/bin/env bash
# Runs the seeded room walks of both libraries by hand (CI runs only the
# default seeds) and sums their summary lines per library:
#   run_room_walks.sh BUILD_DIR FIRST-LAST [BOUND_MS]
# Each binary runs in WALK_SHARDS (default 8) processes at once; the walks
# mostly wait. Everything they print comes first, the totals last.
set -euo pipefail
usage="usage: $0 BUILD_DIR FIRST-LAST [BOUND_MS]"
build=${1:?$usage}
seeds=${2:?$usage}
bound=${3:-}
shards=${WALK_SHARDS:-8}
[[ $seeds =~ ^([0-9]+)-([0-9]+)$ ]] || { echo "$usage" >&2; exit 2; }
expected=$((10#${BASH_REMATCH[2]} - 10#${BASH_REMATCH[1]} + 1))
[[ -z $bound || $bound =~ ^[0-9]+$ ]] || { echo "$usage" >&2; exit 2; }
[[ $shards =~ ^[1-9][0-9]*$ ]] || { echo "WALK_SHARDS: a count" >&2; exit 2; }

export QAV_WALK_SEEDS=$seeds
if [ -n "$bound" ]; then export QAV_WALK_BOUND_MS=$bound; else unset QAV_WALK_BOUND_MS; fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for test in matchmaker_test lobbyhub_test; do
  for ((i = 0; i < shards; i++)); do
    GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$i "$build/tests/matchmaker/$test" \
      --gtest_filter='Seeds/RoomWalkTest.*' >"$out/$test.$i.log" 2>&1 &
  done
done
wait
cat "$out"/*.log
echo
awk -v expected="$expected" '
  BEGIN { seeds["lobbylink"] = 0; seeds["lobbyhub"] = 0 }
  $1 == "walk" && $7 == "wrong" {
    lib = $2; seeds[lib]++; faulty[lib] += ($8 + $10 + $14 > 0)
    wrong[lib] += $8; unlisted[lib] += $10; none[lib] += $12; failed[lib] += $14; steps[lib] += $16
  }
  END {
    for (lib in seeds)
      printf "total %s: seeds %d (missing %d) with a fault %d: wrong %d unlisted %d ok-in-none %d granted-failed %d steps %d\n",
             lib, seeds[lib], expected - seeds[lib], faulty[lib], wrong[lib], unlisted[lib], none[lib], failed[lib], steps[lib]
  }' "$out"/*.log | sort
