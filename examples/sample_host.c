/*
 * A small game host that uses Lobbylink the way a game does: start the
 * library, log in, show the messages of the day, list the hosted games,
 * register our own game, join a chat server and a room, keep the game
 * alive while the room's lines come in, say hello, leave and stop.
 *
 *   sample_host SERVERS USER PASSWORD [GAME_ADDRESS [KEEPALIVE_SECONDS]]
 *
 * SERVERS is the directory-server list, "host:port;host:port".
 */
#define _POSIX_C_SOURCE 199309L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <matchmaker.h>

#include "ad_picture.h"

static void sleep_ms(long ms) {
  struct timespec pause;
  pause.tv_sec = ms / 1000;
  pause.tv_nsec = (ms % 1000) * 1000000L;
  nanosleep(&pause, NULL);
}

static long now_ms(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

/* A game calls matchmaker_ping once a frame; here we only wait for the
 * requests we queued. 0: all done, 1: one failed, 2: still running at the
 * time limit. */
static int wait_for_requests(int seconds) {
  long deadline = now_ms() + seconds * 1000L;
  for (;;) {
    int result = matchmaker_ping();
    if (result != 2 || now_ms() > deadline) return result;
  }
}

/* Chat events reach the game only through these, from matchmaker_ping. */
static void on_joined(const char* name) { printf("  %s joined the room\n", name); }
static void on_left(const char* name) { printf("  %s left the room\n", name); }
static void on_chat(const char* name, const char* text) { printf("  <%s> %s\n", name, text); }
static void on_emote(const char* name, const char* text) { printf("  * %s %s\n", name, text); }

/* Joins the first chat server and its first room; 0 when there is none. */
static int join_chat(void) {
  matchmaker_chatserver* servers = NULL;
  matchmaker_chatroom* rooms = NULL;
  matchmaker_member* members = NULL;
  int server_count = 0, room_count = 0, member_count = 0;
  int i;

  matchmaker_chatserver_list_get(&servers, &server_count);
  if (wait_for_requests(30) != 0 || server_count == 0) return 0;
  printf("chat server %s at %s\n", servers[0].name, servers[0].address_text);
  /* Connect, register and read the rooms: one request after the other. */
  matchmaker_chatserver_join(&servers[0]);
  matchmaker_chatserver_list_free(servers);
  if (wait_for_requests(30) != 0) return 0;

  if (!matchmaker_chatroom_list_get(&rooms, &room_count) || room_count == 0) return 0;
  for (i = 0; i < room_count; ++i) printf("  room %-12s %d members\n", rooms[i].name, rooms[i].member_count);
  printf("joining %s\n", rooms[0].name);
  matchmaker_chatroom_join(&rooms[0], NULL);
  matchmaker_chatroom_list_free(rooms);
  if (wait_for_requests(30) != 0) return 0;

  if (matchmaker_chatroom_members_get(&members, &member_count)) {
    printf("%d in the room:", member_count);
    for (i = 0; i < member_count; ++i) printf(" %s", members[i].name);
    printf("\n");
    matchmaker_chatroom_members_free(members);
  }
  return 1;
}

static int fail(const char* what) {
  fprintf(stderr, "sample_host: %s\n", what);
  matchmaker_exit();
  return 1;
}

int main(int argc, char** argv) {
  matchmaker_init_info info;
  char system_motd[512];
  char product_motd[512];
  matchmaker_game* games = NULL;
  int game_count = 0;
  matchmaker_game mine;
  int keepalive_seconds = argc > 5 ? atoi(argv[5]) : 12;
  long until;
  int i;

  if (argc < 4) {
    fprintf(stderr, "usage: sample_host SERVERS USER PASSWORD [GAME_ADDRESS [KEEPALIVE_SECONDS]]\n");
    return 2;
  }

  /* Our lines and the library's diagnostic lines, in the order written. */
  setvbuf(stdout, NULL, _IOLBF, 0);

  memset(&info, 0, sizeof info);
  info.product = "Duskhollow";
  info.server_list = argv[1];
  info.on_member_joined = on_joined;
  info.on_member_left = on_left;
  info.on_chat = on_chat;
  info.on_emote = on_emote;
  if (!matchmaker_init(&info)) return fail("could not start the library");

  /* Start-up asks the directory where the login servers are. */
  if (wait_for_requests(30) != 0) return fail("the directory servers did not answer");
  printf("started, directory servers %s\n", argv[1]);

  matchmaker_login(argv[2], argv[3]);
  if (wait_for_requests(30) != 0) return fail("login failed");
  printf("logged in as %s\n", argv[2]);

  /* Both buffers are filled by the ping that completes the request. */
  matchmaker_motd_get(system_motd, sizeof system_motd, product_motd, sizeof product_motd);
  if (wait_for_requests(30) != 0) return fail("no message of the day");
  printf("system message: %s\n", system_motd);
  printf("game message:   %s\n", product_motd);

  matchmaker_gamelist_get(&games, &game_count);
  if (wait_for_requests(30) != 0) return fail("no game list");
  printf("%d hosted games:\n", game_count);
  for (i = 0; i < game_count; ++i) printf("  %d. %-24s %s\n", games[i].index, games[i].name, games[i].address_text);
  matchmaker_gamelist_free(games);

  memset(&mine, 0, sizeof mine);
  strncpy(mine.name, "Sample host's game", sizeof mine.name - 1);
  strncpy(mine.address_text, argc > 4 ? argv[4] : "127.0.0.1:6500", sizeof mine.address_text - 1);
  if (!matchmaker_register(&mine)) return fail("the game address needs host:port");
  if (wait_for_requests(30) != 0) return fail("registration failed");
  printf("registered %s at %s\n", mine.name, mine.address_text);

  if (!join_chat()) return fail("could not join a chat room");
  if (!matchmaker_chatroom_mesg("Hello from the sample host!")) return fail("the room did not take our line");

  /* The game's frame loop: every ping renews the registration once ten
   * seconds have passed since the last renewal, and hands the room's lines
   * to the callbacks. */
  printf("keeping it alive for %d seconds\n", keepalive_seconds);
  until = now_ms() + keepalive_seconds * 1000L;
  while (now_ms() < until) {
    if (matchmaker_ping() == 1) return fail("a request failed");
    sleep_ms(16);
  }
  matchmaker_chatserver_leave();
  printf("left the chat server\n");

  matchmaker_gamelist_get(&games, &game_count);
  if (wait_for_requests(30) != 0) return fail("no game list");
  printf("%d hosted games now\n", game_count);
  matchmaker_gamelist_free(games);

  /* The ad client has run beside all this: save the picture on show. */
  {
    char png[4096];
    int width = 0, height = 0;
    if (ad_picture_path(argv[0], png, sizeof png) && save_ad_picture(png, matchmaker_ad_rgb_get, matchmaker_ad_release, &width, &height))
      printf("ad picture (%dx%d) written to %s\n", width, height, png);
    else
      printf("no ad picture yet\n");
  }

  matchmaker_exit();
  printf("stopped\n");
  return 0;
}
