/*
 * The records and callbacks of the matchmaking interface, shared by both
 * builds' headers (matchmaker.h for Lobbylink, lobbyhub.h for Lobbyhub).
 * Include one of those rather than this file. The release functions are
 * the same in both.
 *
 * Record layouts are fixed: sizes and offsets are part of the interface.
 */
#ifndef MATCHMAKER_RECORDS_H
#define MATCHMAKER_RECORDS_H

#include <stdint.h>

#if defined(__GNUC__)
#define MATCHMAKER_API __attribute__((visibility("default")))
#else
#define MATCHMAKER_API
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

#ifdef __cplusplus
extern "C" {
#endif

/* Release arrays handed out by the library; null is allowed. Return 1. */
MATCHMAKER_API int matchmaker_gamelist_free(matchmaker_game* list);
MATCHMAKER_API int matchmaker_chatserver_list_free(matchmaker_chatserver* list);
MATCHMAKER_API int matchmaker_chatroom_list_free(matchmaker_chatroom* list);
MATCHMAKER_API int matchmaker_chatroom_members_free(matchmaker_member* list);

#ifdef __cplusplus
}
#endif

#endif /* MATCHMAKER_RECORDS_H */
