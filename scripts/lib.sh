# Shared by the scripts: package install and builds.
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
  echo "installing: ${missing[*]}"
  apt_get update -qq
  apt_get install -y -qq --no-install-recommends "${missing[@]}"
}

# apt_get ARGS...: apt-get that waits up to ten minutes in all for another
# package program (an unattended upgrade on a fresh machine, another run of
# these scripts) to let go. apt waits for dpkg's locks itself when told to,
# but not for the lock of its lists (update) or of its download cache: a
# run that failed on one of those is tried again.
apt_get() {
  local sudo="" errors rc told=false deadline=$((SECONDS + 600))
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  errors=$(mktemp)
  for (( ; ; )); do
    rc=0
    $sudo env DEBIAN_FRONTEND=noninteractive LC_ALL=C \
      apt-get -o DPkg::Lock::Timeout=$((deadline - SECONDS)) "$@" 2>"$errors" || rc=$?
    if [ "$rc" -eq 0 ] || [ "$SECONDS" -ge "$deadline" ] || ! grep -q '^E: Could not get lock' "$errors"; then
      cat "$errors" >&2
      rm -f "$errors"
      return "$rc"
    fi
    $told || echo "another package program holds apt's lock: waiting" >&2
    told=true
    sleep 5
  done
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
