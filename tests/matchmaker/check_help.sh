#!/usr/bin/env bash
# check_help.sh PROGRAM: --help prints the usage to standard output and
# exits 0; a wrong argument exits 2 with the usage on standard error only.
set -u
program=$1
out=$("$program" --help 2>/dev/null)
status=$?
[ $status -eq 0 ] || { echo "--help exited $status"; exit 1; }
[[ "$out" == usage:* ]] || { echo "--help printed no usage on standard output: $out"; exit 1; }
out=$("$program" --no-such-option 2>"${TMPDIR:-/tmp}/check_help.$$")
status=$?
err=$(cat "${TMPDIR:-/tmp}/check_help.$$")
rm -f "${TMPDIR:-/tmp}/check_help.$$"
[ $status -eq 2 ] || { echo "a wrong argument exited $status"; exit 1; }
[ -z "$out" ] || { echo "a wrong argument printed to standard output: $out"; exit 1; }
[[ "$err" == usage:* ]] || { echo "a wrong argument printed no usage on standard error: $err"; exit 1; }
echo "help checked"
