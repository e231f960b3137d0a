/*
 * A small game host that uses Lobbyhub, the earlier blocking build, the
 * way a game does: start the library, log in, show the messages of the
 * day, list the hosted games, register our own game and keep it alive,
 * then stop. Here the message of the day, the game list and the
 * registration wait for the service and return their result themselves.
 * At the end it writes the ad on show to "ad.png" next to itself.
 *
 *   sample_host_hub SERVERS USER PASSWORD [GAME_ADDRESS [KEEPALIVE_SECONDS]]
 *
 * SERVERS is the directory-server list, "host:port;host:port".
 */
#define _POSIX_C_SOURCE 199309L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <lobbyhub.h>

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

/* Only the start-up queries and the login are left to matchmaker_ping.
 * 0: all done, 1: one failed, 2: still running at the time limit. */
static int wait_for_login_steps(int seconds) {
  long deadline = now_ms() + seconds * 1000L;
  for (;;) {
    int result = matchmaker_ping();
    if (result != 2 || now_ms() > deadline) return result;
  }
}

static void show_games(void) {
  matchmaker_game* games = NULL;
  int game_count = 0;
  int i;
  if (!matchmaker_gamelist_get(&games, &game_count)) {
    printf("no game list\n");
    return;
  }
  printf("%d hosted games:\n", game_count);
  for (i = 0; i < game_count; ++i) printf("  %d. %-24s %s\n", games[i].index, games[i].name, games[i].address_text);
  matchmaker_gamelist_free(games);
}

static int fail(const char* what) {
  fprintf(stderr, "sample_host_hub: %s\n", what);
  matchmaker_exit();
  return 1;
}

int main(int argc, char** argv) {
  matchmaker_init_info info;
  char system_motd[512];
  char product_motd[512];
  matchmaker_game mine;
  int keepalive_seconds = argc > 5 ? atoi(argv[5]) : 12;
  long until;

  if (argc < 4) {
    fprintf(stderr, "usage: sample_host_hub SERVERS USER PASSWORD [GAME_ADDRESS [KEEPALIVE_SECONDS]]\n");
    return 2;
  }

  /* Our lines and the library's diagnostic lines, in the order written. */
  setvbuf(stdout, NULL, _IOLBF, 0);

  memset(&info, 0, sizeof info);
  info.product = "Duskhollow";
  info.server_list = argv[1];
  if (!matchmaker_init(&info)) return fail("could not start the library");
  if (wait_for_login_steps(30) != 0) return fail("the directory servers did not answer");
  printf("started, directory servers %s\n", argv[1]);

  matchmaker_login(argv[2], argv[3]);
  if (wait_for_login_steps(30) != 0) return fail("login failed");
  printf("logged in as %s\n", argv[2]);

  /* Either text may fail alone; a buffer whose text failed is untouched. */
  strcpy(system_motd, "(none)");
  strcpy(product_motd, "(none)");
  if (!matchmaker_motd_get(system_motd, sizeof system_motd, product_motd, sizeof product_motd)) {
    printf("not every message of the day arrived\n");
  }
  printf("system message: %s\n", system_motd);
  printf("game message:   %s\n", product_motd);

  show_games();

  memset(&mine, 0, sizeof mine);
  strncpy(mine.name, "Sample host's game", sizeof mine.name - 1);
  strncpy(mine.address_text, argc > 4 ? argv[4] : "127.0.0.1:6500", sizeof mine.address_text - 1);
  if (!matchmaker_register(&mine)) return fail("registration failed");
  printf("registered %s at %s\n", mine.name, mine.address_text);

  /* The game's frame loop: every ping renews the registration once ten
   * seconds have passed since the last renewal. */
  printf("keeping it alive for %d seconds\n", keepalive_seconds);
  until = now_ms() + keepalive_seconds * 1000L;
  while (now_ms() < until) {
    if (matchmaker_ping() == 1) return fail("a login step failed");
    sleep_ms(16);
  }

  show_games();

  /* The ad client has run beside all this; Lobbyhub shows the ads of the
   * product "TestProduct". Save the picture on show. */
  {
    char png[4096];
    int width = 0, height = 0;
    if (ad_picture_path(argv[0], png, sizeof png) &&
        save_ad_picture(png, matchmaker_ad_rgb_get, matchmaker_ad_release, &width, &height))
      printf("ad picture (%dx%d) written to %s\n", width, height, png);
    else
      printf("no ad picture yet\n");
  }

  matchmaker_exit();
  printf("stopped\n");
  return 0;
}
