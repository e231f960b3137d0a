#!/usr/bin/env bash
# check_ready_file.sh LOCAL_SERVICE: the service writes its ready file whole,
# never through a link or into a pipe found beside it, and removes it when it
# stops, so no script sources the addresses of a service that is gone, even
# after a touch, a chmod or a hard link to it; a file or link put in its
# place meanwhile, or new text in it, is not the service's and stays.
set -u
service=$(realpath "$1")
work=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "$case: $*"; failures=$((failures + 1)); }

# case: what is done to the ready file before the stop, or what was planted
# beside it before the start, and the stop signal.
for case in none:TERM file:INT link:TERM touch:TERM chmod:TERM hardlink:TERM rewritten:TERM appended:TERM \
  planted-link:TERM planted-pipe:TERM; do
  replacement=${case%%:*} signal=${case#*:}
  dir="$work/$replacement"
  mkdir "$dir"
  ready="$dir/ready"
  echo keep > "$dir/precious"
  case $replacement in
    planted-link) ln -s "$dir/precious" "$ready.part" ;;
    planted-pipe) mkfifo "$ready.part" ;;
  esac
  "$service" --ready-file "$ready" > "$dir/service.log" 2>&1 &
  pid=$!
  # The upper bound only: the loop ends as soon as the file appears.
  for _ in $(seq 1 600); do
    [ -f "$ready" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -f "$ready" ] || [ -L "$ready" ]; then
    fail "no ready file"; cat "$dir/service.log"; continue
  fi
  grep -q "^SERVER_LIST='127.0.0.1:" "$ready" || fail "the ready file holds no SERVER_LIST"
  case $replacement in
    file)
      echo "SERVER_LIST='someone else'" > "$dir/other"
      mv "$dir/other" "$ready" ;;
    link)
      echo "SERVER_LIST='someone else'" > "$dir/target"
      ln -sfn "$dir/target" "$ready" ;;
    touch) touch "$ready" ;;
    chmod) chmod 600 "$ready" ;;
    hardlink) ln "$ready" "$dir/hardlink" ;;
    rewritten) echo "SERVER_LIST='someone else'" > "$ready" ;;
    appended) echo "SERVER_LIST='someone else'" >> "$ready" ;;
  esac
  kill -"$signal" "$pid"
  wait "$pid"
  status=$?
  pid=""
  [ $status -eq 0 ] || fail "the service exited $status after SIG$signal"
  [ "$(cat "$dir/precious")" = keep ] || fail "the ready text went through a link"
  case $replacement in
    file | rewritten | appended)
      [ -f "$ready" ] && [ ! -L "$ready" ] && grep -q "someone else" "$ready" ||
        fail "the file put in the ready file's place, or given new text, was removed" ;;
    link)
      [ -L "$ready" ] && grep -q "someone else" "$dir/target" ||
        fail "the link put in the ready file's place, or its target, was removed" ;;
    hardlink)
      [ ! -e "$ready" ] || fail "the ready file is left after the stop"
      grep -q "^SERVER_LIST='127.0.0.1:" "$dir/hardlink" || fail "the other name of the ready file lost it" ;;
    *)
      [ ! -e "$ready" ] && [ ! -L "$ready" ] || fail "the ready file is left after the stop" ;;
  esac
  leftovers=$(find "$dir" -name ".ready*")
  [ -z "$leftovers" ] || fail "temporary files left: $leftovers"
done
[ $failures -eq 0 ] || exit 1
echo "ready file checked"
