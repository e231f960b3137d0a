#!/usr/bin/env bash
# Runs the sample host against the local service, as scripts/demo does.
# run_sample_host.sh LOCAL_SERVICE SAMPLE_HOST KEEPALIVE_SECONDS [FOLDER]
# The host runs in FOLDER (by default a scratch folder), where the library
# keeps its files.
set -u
service=$(realpath "$1") host=$(realpath "$2") keepalive=$3
work=$(mktemp -d)
folder=$(realpath "${4:-$work}")
"$service" --ready-file "$work/ready" > "$work/service.log" 2>&1 &
pid=$!
cleanup() {
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 1 300); do
  [ -f "$work/ready" ] && break
  sleep 0.1
done
[ -f "$work/ready" ] || { echo "local service not ready"; cat "$work/service.log"; exit 1; }
source "$work/ready"
export QAV_WEB_HOST QAV_AD_SERVER
(cd "$folder" && QAV_DEBUG_OUTPUT=stderr "$host" "$SERVER_LIST" demo demo-pass 127.0.0.1:6500 "$keepalive")
