#!/usr/bin/env bash
# check_ready_file.sh LOCAL_SERVICE: the ready file is written whole, and
# never through a link or into a pipe found at its temporary name.
set -u
service=$(realpath "$1")
work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "$1"; exit 1; }

for planted in link pipe; do
  rm -rf "$work/$planted" && mkdir "$work/$planted"
  ready="$work/$planted/ready"
  echo keep > "$work/$planted/precious"
  case $planted in
    link) ln -s "$work/$planted/precious" "$ready.part" ;;
    pipe) mkfifo "$ready.part" ;;
  esac
  "$service" --ready-file "$ready" > "$work/$planted/service.log" 2>&1 &
  pid=$!
  # Generous bound: a service that waits on the pipe never gets there.
  for _ in $(seq 1 600); do
    [ -f "$ready" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  pid=
  [ "$(cat "$work/$planted/precious")" = keep ] || fail "$planted: the ready text went through the link"
  [ -f "$ready" ] && [ ! -L "$ready" ] || fail "$planted: no ready file: $(cat "$work/$planted/service.log")"
  grep -q "^SERVER_LIST='127.0.0.1:" "$ready" || fail "$planted: the ready file lacks the server list"
done
echo "ready file checked"
