/*
 * Lobbylink: the game's matchmaking interface to the QAV online service.
 *
 * Call every function from one thread, the game's. Start with
 * matchmaker_init, call matchmaker_ping regularly (every frame is fine),
 * and stop with matchmaker_exit. Requests (login, message of the day, game
 * list, registration) return 1 at once; matchmaker_ping reports how they
 * ended: 0 nothing pending, 1 a request failed, 2 a request still runs.
 *
 * Plain C (C99 or later) and C++. Texts are NUL-terminated 8-bit strings.
 * Record layouts are fixed: sizes and offsets are part of the interface.
 */
#ifndef LOBBYLINK_MATCHMAKER_H
#define LOBBYLINK_MATCHMAKER_H

#include <stdint.h>

#if defined(__GNUC__)
#define MATCHMAKER_API __attribute__((visibility("default")))
#else
#define MATCHMAKER_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Called only from inside matchmaker_ping, on the game's thread. The texts
 * are valid until the callback returns. */
typedef void (*matchmaker_name_callback)(const char* name);
typedef void (*matchmaker_chat_callback)(const char* name, const char* text);

/* Read only during matchmaker_init (32 bytes where pointers are 32 bits). */
typedef struct matchmaker_init_info {
  const char* product;     /* names the product's directory and message of the day */
  const void* reserved1;   /* never read */
  const void* reserved2;   /* never read */
  const char* server_list; /* directory servers: "host:port;host:port" */
  matchmaker_name_callback on_member_joined; /* each may be null */
  matchmaker_name_callback on_member_left;
  matchmaker_chat_callback on_chat;
  matchmaker_chat_callback on_emote;
} matchmaker_init_info;

/* Shaped like sockaddr_in, but ip is in host byte order (a.b.c.d is
 * a<<24 | b<<16 | c<<8 | d) while port is in network byte order. */
typedef struct matchmaker_address {
  uint16_t family; /* always 2 (IPv4) */
  uint16_t port;   /* network byte order */
  uint32_t ip;     /* host byte order */
  uint8_t zero[8];
} matchmaker_address;

/* 280 bytes: an element of the game list, and what matchmaker_register
 * reads (name and address_text only). */
typedef struct matchmaker_game {
  int index; /* position in the returned array, from 0 */
  char name[128];
  matchmaker_address address;
  char address_text[128]; /* "a.b.c.d:port" */
  int reserved;
} matchmaker_game;

/* 260 bytes. */
typedef struct matchmaker_chatserver {
  int index;
  char name[128];
  char address_text[128];
} matchmaker_chatserver;

/* 144 bytes. */
typedef struct matchmaker_chatroom {
  int index;
  char name[128];
  int member_count;
  int flags;    /* 1: group flag 4; 2: group flag 0x80 */
  int group_id; /* 0 to 65535; -1 for no room */
} matchmaker_chatroom;

/* 20 bytes. */
typedef struct matchmaker_member {
  char name[20];
} matchmaker_member;

/* 1 when started by this call; 0 when already running or when the record,
 * its product or its server list is missing. */
MATCHMAKER_API int matchmaker_init(const matchmaker_init_info* info);
/* Stops everything; queued events and pending requests are dropped. */
MATCHMAKER_API void matchmaker_exit(void);
MATCHMAKER_API int matchmaker_is_active(void);

/* Keeps a registered game alive, delivers chat events, completes requests.
 * 0 nothing pending, 1 a request failed (it is removed), 2 still running. */
MATCHMAKER_API int matchmaker_ping(void);

/* User names and passwords are cut to 19 characters. */
MATCHMAKER_API int matchmaker_login(const char* user, const char* password);
MATCHMAKER_API int matchmaker_logout(void);
MATCHMAKER_API int matchmaker_create_account(const char* user, const char* password);

/* Both buffers are written by the matchmaker_ping that completes the
 * request and must stay valid until then; each receives at most size - 1
 * characters and a terminator. A size of 0 leaves its buffer alone. */
MATCHMAKER_API int matchmaker_motd_get(char* systemText, int systemSize, char* productText, int productSize);

/* *list and *count are set by the matchmaker_ping that completes the request
 * (null and 0 when it fails). Release the array with matchmaker_gamelist_free. */
MATCHMAKER_API int matchmaker_gamelist_get(matchmaker_game** list, int* count);
/* 0 when address_text has no colon; the registration is then renewed by
 * matchmaker_ping every 10 seconds. */
MATCHMAKER_API int matchmaker_register(const matchmaker_game* game);

/* Release arrays handed out by the library; null is allowed. Return 1. */
MATCHMAKER_API int matchmaker_gamelist_free(matchmaker_game* list);
MATCHMAKER_API int matchmaker_chatserver_list_free(matchmaker_chatserver* list);
MATCHMAKER_API int matchmaker_chatroom_list_free(matchmaker_chatroom* list);
MATCHMAKER_API int matchmaker_chatroom_members_free(matchmaker_member* list);

/* The advertisement on show: width * height * 3 bytes, 8-bit red, green
 * and blue per pixel, row by row. 1 with a picture (any out-pointer may be
 * null), 0 before the first ad. Give it back with matchmaker_ad_release
 * before the next matchmaker_ad_rgb_get. */
MATCHMAKER_API int matchmaker_ad_rgb_get(void** rgb, int* width, int* height);
MATCHMAKER_API int matchmaker_ad_release(void);
/* Opens the ad's link in the user's browser. Returns 1. */
MATCHMAKER_API int matchmaker_ad_clicked(void);

#ifdef __cplusplus
}
#endif

#endif /* LOBBYLINK_MATCHMAKER_H */
