/*
 * Lobbylink: the game's matchmaking interface to the QAV online service.
 *
 * Call every function from one thread, the game's. Start with
 * matchmaker_init, call matchmaker_ping regularly (every frame is fine),
 * and stop with matchmaker_exit. Requests (login, message of the day, game
 * list, registration, chat servers, room joins) return 1 at once when
 * queued, 0 when the library is not running (before matchmaker_init or
 * after matchmaker_exit); each function below says what it does with a
 * missing (null) pointer argument. matchmaker_ping reports
 * how they ended: 0 nothing pending, 1 a request failed, 2 a request still
 * runs. Log in once start-up is done, that is once matchmaker_ping has
 * returned 0 after matchmaker_init. Chat events reach the callbacks only
 * from inside matchmaker_ping, oldest first. The library's diagnostic lines
 * go to the debug output (QAV_DEBUG_OUTPUT, see the README).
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

/* Starts the library and its ad client, and queues the start-up queries
 * (where the login servers are), which matchmaker_ping then completes.
 * 1 when started by this call; 0 when already running or when the record,
 * its product or its server list is missing. Call it again only after
 * matchmaker_exit. */
MATCHMAKER_API int matchmaker_init(const matchmaker_init_info* info);
/* Stops everything; queued events and pending requests are dropped, the
 * ad picture handed out is freed and a registered game is no longer
 * renewed. When not running it only writes a line to the debug output. */
MATCHMAKER_API void matchmaker_exit(void);
/* 1 between a successful matchmaker_init and matchmaker_exit, 0 otherwise.
 * May be called at any time. */
MATCHMAKER_API int matchmaker_is_active(void);

/* Keeps a registered game alive, delivers chat events, completes requests.
 * 0 nothing pending, 1 a request failed (it is removed), 2 still running. */
MATCHMAKER_API int matchmaker_ping(void);

/* Queues a login: 1 queued, 0 not running. matchmaker_ping reports the
 * outcome (1 for a wrong password or an unreachable login server). User
 * names and passwords are cut to 19 characters; a missing one is taken as
 * empty (still 1: the service refuses it). */
MATCHMAKER_API int matchmaker_login(const char* user, const char* password);
/* Does nothing and returns 1: the login lasts until matchmaker_exit. */
MATCHMAKER_API int matchmaker_logout(void);
/* Queues the creation of an account, like matchmaker_login: 1 queued,
 * 0 not running; matchmaker_ping reports the outcome (1 when the service
 * refused it). Names and passwords are cut to 19 characters; a missing one
 * is taken as empty (still 1). */
MATCHMAKER_API int matchmaker_create_account(const char* user, const char* password);

/* Queues the fetch of the system's and the game's message of the day:
 * 1 queued, 0 not running. Both buffers are written by the matchmaker_ping
 * that completes the request and must stay valid until then; each receives
 * at most size - 1 characters and a terminator. A missing buffer, like a
 * size of 0, is left alone (still 1). */
MATCHMAKER_API int matchmaker_motd_get(char* systemText, int systemSize, char* productText, int productSize);

/* Queues the listing of the hosted games (the service lists a registered
 * game without its name, the game's own too): 1 queued, 0 not running.
 * *list and *count are set by the matchmaker_ping that completes the
 * request (null and 0 when it fails). Release the array with
 * matchmaker_gamelist_free. A missing list or count is not written (still
 * 1; without list the array is freed). */
MATCHMAKER_API int matchmaker_gamelist_get(matchmaker_game** list, int* count);
/* Queues the registration of the game at address_text ("host:port"): 1
 * queued; 0 when game is missing, address_text has no colon or the library
 * is not running. Once registered, matchmaker_ping renews it every 10
 * seconds. */
MATCHMAKER_API int matchmaker_register(const matchmaker_game* game);

/* Chat. The chat servers are listed like the game list: 1 queued, 0 not
 * running; *list and *count are set by the matchmaker_ping that completes
 * the request (null and 0 when it fails or finds none). A missing list or
 * count is not written (still 1). Release with
 * matchmaker_chatserver_list_free. */
MATCHMAKER_API int matchmaker_chatserver_list_get(matchmaker_chatserver** list, int* count);
/* Reads only address_text. Replaces the current chat server: 1 queued;
 * 0 when server is missing or the library is not running. The connect,
 * the registration and the room list follow, one matchmaker_ping each at
 * the earliest. Chat events reach the callbacks once the room list is read. */
MATCHMAKER_API int matchmaker_chatserver_join(const matchmaker_chatserver* server);
/* Leaves the chat server (nothing to do without one); the current room
 * keeps its id. Returns 1. */
MATCHMAKER_API int matchmaker_chatserver_leave(void);
/* Reports nothing: always 0. */
MATCHMAKER_API int matchmaker_chatserver_get(void);

/* Rooms of the current chat server, answered at once: 1 with *list and
 * *count set (null and 0 when there are none or no memory for them), or 0
 * without a chat server, leaving both as they were. A missing list or count
 * is not written (still 1; without list the array is freed). Release with
 * matchmaker_chatroom_list_free. */
MATCHMAKER_API int matchmaker_chatroom_list_get(matchmaker_chatroom** list, int* count);
/* Reads only group_id; a missing password is none. 1 queued, completed by
 * matchmaker_ping, which then makes the room the current one; 0 when room
 * is missing, without a chat server or when the library is not running. */
MATCHMAKER_API int matchmaker_chatroom_join(const matchmaker_chatroom* room, const char* password);
/* Answered at once: 1 in a room, 0 not; room (may be null) gets the room's
 * group_id, -1 for none. */
MATCHMAKER_API int matchmaker_chatroom_get(matchmaker_chatroom* room);
/* The members of the current room, answered at once: 1, or 0 with *list
 * null and *count 0 when not in a room or without a chat server. A missing
 * list or count is not written (still 1; without list the array is freed).
 * Release with matchmaker_chatroom_members_free. */
MATCHMAKER_API int matchmaker_chatroom_members_get(matchmaker_member** list, int* count);
/* Leaves the current room and creates (and joins) a new one: 1 queued,
 * completed by matchmaker_ping; lines typed next go to it. 0 when name is
 * missing, without a chat server or when the library is not running; a
 * missing password is none. Names and passwords are cut to 127
 * characters. */
MATCHMAKER_API int matchmaker_chatroom_create(const char* name, const char* password);
/* A line into the current room, cut to 511 characters: plain text is
 * chat, ":text" an emote, "/command ..." a command ("/w name text",
 * "/me text", "/mute name 10m", ...). 1 when it was sent, 0 not (not in a
 * room, no chat server, an empty or missing line, an unknown command or
 * name). A byte above 0x7F is sent as the 16-bit unit 0xFF80 to 0xFFFF
 * (widened with its sign), so it comes back to the callbacks, of this game
 * and of other games using this library, as a blank; in names and lines
 * from the service, a unit up to 0xFE arrives as that byte and any other
 * as a blank. */
MATCHMAKER_API int matchmaker_chatroom_mesg(const char* text);
/* Returns 1; the player stays in the room. */
MATCHMAKER_API int matchmaker_chatroom_leave(void);

/* The advertisement on show: width * height * 3 bytes, 8-bit red, green
 * and blue per pixel, row by row. 1 with a picture (any out-pointer may be
 * null), 0 before the first ad or when the library is not running. Give it
 * back with matchmaker_ad_release before the next matchmaker_ad_rgb_get. */
MATCHMAKER_API int matchmaker_ad_rgb_get(void** rgb, int* width, int* height);
/* Frees the picture the last matchmaker_ad_rgb_get handed out; the pointer
 * is invalid afterwards. Nothing to do when none is out (matchmaker_exit
 * frees it too). Returns 1. */
MATCHMAKER_API int matchmaker_ad_release(void);
/* Opens the ad's link in the user's browser; nothing happens before the
 * first ad or when the library is not running. Returns 1. */
MATCHMAKER_API int matchmaker_ad_clicked(void);

#ifdef __cplusplus
}
#endif

#endif /* LOBBYLINK_MATCHMAKER_H */
