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

#include "matchmaker_records.h"

#ifdef __cplusplus
extern "C" {
#endif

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

#ifdef __cplusplus
}
#endif

#endif /* LOBBYLINK_MATCHMAKER_H */
