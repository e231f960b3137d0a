# Shared by scripts/test and scripts/demo: package install and builds.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=$(nproc 2>/dev/null || echo 2)

PACKAGES=(build-essential cmake ninja-build pkg-config clang
          libgtest-dev libgmock-dev libbenchmark-dev
          libgmp-dev libssl-dev nginx curl gcc-multilib
          libmagick++-dev)

# Installs only the packages that are missing, so a second run is quick.
install_packages() {
  local missing=()
  for p in "${PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  echo "installing: ${missing[*]}"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# The checking builds. Line tables are all a sanitizer report needs, and
# ThreadSanitizer is meant to run at -O1: both compile much faster.
ASAN_CONFIG=(-DCMAKE_BUILD_TYPE=Debug -DQAV_SANITIZE=address -DQAV_BENCH=OFF
             -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1)
TSAN_CONFIG=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQAV_SANITIZE=thread -DQAV_BENCH=OFF
             "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
             "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")
FUZZ_CONFIG=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQAV_FUZZ=ON -DQAV_BENCH=OFF
             -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
             "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only -DNDEBUG"
             "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only -DNDEBUG")

# What a packager builds: the libraries and programs only, installed under
# /usr (so the library folder is the multiarch one, lib/<triplet>).
PACKAGE_CONFIG=(-DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=/usr)
# The normal configuration compiled by clang, to keep the whole project
# free of its warnings too.
CLANG_CONFIG=(-DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)

# build DIR [cmake args...]
build() {
  local dir=$1; shift
  cmake -S "$ROOT" -B "$ROOT/$dir" -G Ninja "$@" >/dev/null
  cmake --build "$ROOT/$dir" -j "$JOBS"
}

# run_side_by_side JOBS FUNCTION ITEM...: runs FUNCTION ITEM for every item,
# JOBS at a time; fails when any of them failed.
run_side_by_side() {
  local jobs=$1 fn=$2 failed=0 running=0 item
  shift 2
  for item in "$@"; do
    if [ "$running" -ge "$jobs" ]; then
      wait -n || failed=1
      running=$((running - 1))
    fi
    "$fn" "$item" &
    running=$((running + 1))
  done
  while [ "$running" -gt 0 ]; do
    wait -n || failed=1
    running=$((running - 1))
  done
  return "$failed"
}
