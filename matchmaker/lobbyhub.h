/*
 * Lobbyhub: the earlier, blocking form of the game's matchmaking interface
 * to the QAV online service.
 *
 * Call every function from one thread, the game's. Start with
 * matchmaker_init, call matchmaker_ping regularly, and stop with
 * matchmaker_exit. The message of the day, the game list and the
 * registration wait for the service and return their result themselves
 * (1 done, 0 failed). Only the login, the account creation and the
 * start-up queries are reported by matchmaker_ping: 0 nothing pending,
 * 1 one failed, 2 one still runs. Every request returns 0 when the library
 * is not running (before matchmaker_init or after matchmaker_exit); each
 * function below says what it does with a missing (null) pointer
 * argument. Log in
 * once start-up is done, that is once matchmaker_ping has returned 0 after
 * matchmaker_init. The library's diagnostic lines go to the debug output
 * (QAV_DEBUG_OUTPUT, see the README).
 *
 * Plain C (C99 or later) and C++. Texts are NUL-terminated 8-bit strings.
 * Record layouts are fixed: sizes and offsets are part of the interface.
 */
#ifndef LOBBYHUB_H
#define LOBBYHUB_H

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
/* Stops everything; queued events and pending logins are dropped, the ad
 * picture handed out is freed and a registered game is no longer renewed.
 * When not running it only writes a line to the debug output. */
MATCHMAKER_API void matchmaker_exit(void);
/* Writes a line when the library is not running; otherwise does nothing. */
MATCHMAKER_API void matchmaker_reset(void);

/* Keeps a registered game alive, delivers chat events and reports the
 * login, account creation and start-up queries: 0 nothing pending, 1 one
 * failed (it is removed), 2 one still runs. */
MATCHMAKER_API int matchmaker_ping(void);

/* Queues a login: 1 queued, 0 not running. matchmaker_ping reports the
 * outcome (1 for a wrong password or an unreachable login server). User
 * names and passwords are cut to 19 characters; a missing one is taken as
 * empty (still 1: the service refuses it). */
MATCHMAKER_API int matchmaker_login(const char* user, const char* password);
/* Queues the creation of an account, like matchmaker_login: 1 queued,
 * 0 not running; matchmaker_ping reports the outcome (1 when the service
 * refused it). Names and passwords are cut to 19 characters; a missing one
 * is taken as empty (still 1). */
MATCHMAKER_API int matchmaker_create_account(const char* user, const char* password);

/* Fetches both texts before it returns: 1 when both were fetched. Each
 * buffer receives at most size - 1 characters and a terminator; a buffer
 * whose text was not fetched is left alone, as is one of size 0. A missing
 * buffer is left alone too: its text is still fetched and counts. */
MATCHMAKER_API int matchmaker_motd_get(char* systemText, int systemSize, char* productText, int productSize);

/* Lists the hosted games before it returns: 1 with *list and *count set
 * (release the array with matchmaker_gamelist_free), 0 with *list null.
 * The service lists a registered game without its name, the game's own
 * too. 0 at once, writing nothing, when list or count is missing. */
MATCHMAKER_API int matchmaker_gamelist_get(matchmaker_game** list, int* count);
/* Registers before it returns: 1 registered (matchmaker_ping then renews it
 * every 10 seconds), 0 when game is missing, address_text has no colon or
 * the service refused. */
MATCHMAKER_API int matchmaker_register(const matchmaker_game* game);

/* Chat. Lists the chat servers before it returns: 1 with *list and *count
 * set (release with matchmaker_chatserver_list_free), 0 with both untouched,
 * also at once when list or count is missing. */
MATCHMAKER_API int matchmaker_chatserver_list_get(matchmaker_chatserver** list, int* count);
/* Reads only address_text. Replaces the current chat server and returns
 * once connected, registered and the room list is read: 1, else 0 (a
 * server that refused the registration stays the current one); 0 at once
 * when server is missing. Chat events then reach the callbacks from
 * matchmaker_ping. */
MATCHMAKER_API int matchmaker_chatserver_join(const matchmaker_chatserver* server);

/* Rooms of the current chat server, answered at once: 1 with *list and
 * *count set (null and 0 when there are none or no memory for them), or 0
 * without a chat server, leaving both as they were. A missing list or count
 * is not written (still 1; without list the array is freed). Release with
 * matchmaker_chatroom_list_free. */
MATCHMAKER_API int matchmaker_chatroom_list_get(matchmaker_chatroom** list, int* count);
/* Reads only group_id; a missing password is none. Returns once joined: 1,
 * or 0 on a refusal, without a chat server or when room is missing. */
MATCHMAKER_API int matchmaker_chatroom_join(const matchmaker_chatroom* room, const char* password);
/* Answered at once: 1 in a room, 0 not. */
MATCHMAKER_API int matchmaker_chatroom_get(void);
/* The members of the current room, answered at once: 1, or 0 with *list
 * null and *count 0 when not in a room or without a chat server. A missing
 * list or count is not written (still 1; without list the array is freed).
 * Release with matchmaker_chatroom_members_free. */
MATCHMAKER_API int matchmaker_chatroom_members_get(matchmaker_member** list, int* count);
/* Leaves the current room, then creates and joins a new one before it
 * returns: 1, or 0 on a refusal, when name is missing or without a chat
 * server; a missing password is none. Names and passwords are cut to 127
 * characters. */
MATCHMAKER_API int matchmaker_chatroom_create(const char* name, const char* password);
/* A line into the current room, cut to 511 characters: plain text is
 * chat, ":text" an emote, "/command ..." a command. 1 when it was sent, 0
 * not (not in a room, no chat server, an empty or missing line, an unknown
 * command or name). A byte above 0x7F is sent as the 16-bit unit 0xFF80 to
 * 0xFFFF (widened with its sign), so it comes back to the callbacks, of
 * this game and of other games using this library, as a blank; in names
 * and lines from the service, a unit up to 0xFE arrives as that byte and
 * any other as a blank. */
MATCHMAKER_API int matchmaker_chatroom_mesg(const char* text);

/* The advertisement on show: width * height * 3 bytes, 8-bit red, green
 * and blue per pixel, row by row. 1 with a picture (any out-pointer may be
 * null), 0 before the first ad or when the library is not running. Give
 * it back with matchmaker_ad_release before the next matchmaker_ad_rgb_get.
 * The ads are those of the product "TestProduct", whatever product the
 * game names. */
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

#endif /* LOBBYHUB_H */
