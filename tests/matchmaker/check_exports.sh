#!/usr/bin/env bash
# The library's dynamic symbol table holds exactly the interface: the
# names below, or those of the file given as the second argument.
set -eu
lib=$1
expected="matchmaker_ad_clicked
matchmaker_ad_release
matchmaker_ad_rgb_get
matchmaker_chatroom_create
matchmaker_chatroom_get
matchmaker_chatroom_join
matchmaker_chatroom_leave
matchmaker_chatroom_list_free
matchmaker_chatroom_list_get
matchmaker_chatroom_members_free
matchmaker_chatroom_members_get
matchmaker_chatroom_mesg
matchmaker_chatserver_get
matchmaker_chatserver_join
matchmaker_chatserver_leave
matchmaker_chatserver_list_free
matchmaker_chatserver_list_get
matchmaker_create_account
matchmaker_exit
matchmaker_gamelist_free
matchmaker_gamelist_get
matchmaker_init
matchmaker_is_active
matchmaker_login
matchmaker_logout
matchmaker_motd_get
matchmaker_ping
matchmaker_register"
if [ $# -gt 1 ]; then expected=$(sort "$2"); fi
# Defined symbols, without the version node's own entry.
actual=$(nm -D --defined-only "$lib" | awk '$2 != "A" { sub(/@.*/, "", $3); print $3 }' | sort)
if [ "$actual" != "$expected" ]; then
  echo "exported symbols differ from the interface:"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi
echo "exports: $(echo "$actual" | wc -l) matchmaker_ functions, nothing else"
