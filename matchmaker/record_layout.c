/* The records' layouts are part of the interface: the game allocates and
 * indexes them by these sizes. Plain C99 (no _Static_assert), so the same
 * file also checks the header as C99 and, where available, as 32-bit code. */
#include <stddef.h>

/* Built once per public header: each must give the same layouts. */
#ifdef MM_LAYOUT_LOBBYHUB
#include "matchmaker/lobbyhub.h"
#else
#include "matchmaker/matchmaker.h"
#endif

/* A failing condition makes an array of size -1, which stops the compile; name keeps each typedef
   distinct. */
#define MM_LAYOUT(name, condition) typedef char mm_layout_##name[(condition) ? 1 : -1]

/* The record sizes below count each int as 4 bytes. */
MM_LAYOUT(int_width, sizeof(int) == 4);

/* Eight pointer-sized fields: 32 bytes where pointers are 32 bits. */
MM_LAYOUT(init_size, sizeof(matchmaker_init_info) == 8 * sizeof(void*));
/* Every field sits at its index times the pointer size, so no padding is allowed. */
MM_LAYOUT(init_product, offsetof(matchmaker_init_info, product) == 0 * sizeof(void*));
MM_LAYOUT(init_reserved1, offsetof(matchmaker_init_info, reserved1) == 1 * sizeof(void*));
MM_LAYOUT(init_reserved2, offsetof(matchmaker_init_info, reserved2) == 2 * sizeof(void*));
MM_LAYOUT(init_server_list, offsetof(matchmaker_init_info, server_list) == 3 * sizeof(void*));
MM_LAYOUT(init_joined, offsetof(matchmaker_init_info, on_member_joined) == 4 * sizeof(void*));
MM_LAYOUT(init_left, offsetof(matchmaker_init_info, on_member_left) == 5 * sizeof(void*));
MM_LAYOUT(init_chat, offsetof(matchmaker_init_info, on_chat) == 6 * sizeof(void*));
MM_LAYOUT(init_emote, offsetof(matchmaker_init_info, on_emote) == 7 * sizeof(void*));
/* The callback offsets assume that function pointers are as wide as data pointers. */
MM_LAYOUT(callback_width, sizeof(matchmaker_name_callback) == sizeof(void*) &&
                              sizeof(matchmaker_chat_callback) == sizeof(void*));
#if defined(__i386__) || (defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4)
/* The absolute size of 32 bytes is checked only where pointers are 4 bytes. */
MM_LAYOUT(init_size_32, sizeof(matchmaker_init_info) == 32);
#endif

/* 2 + 2 + 4 + 8 = 16, the size of sockaddr_in. */
MM_LAYOUT(address_size, sizeof(matchmaker_address) == 16);
MM_LAYOUT(address_family, offsetof(matchmaker_address, family) == 0);
MM_LAYOUT(address_port, offsetof(matchmaker_address, port) == 2);
MM_LAYOUT(address_ip, offsetof(matchmaker_address, ip) == 4);
MM_LAYOUT(address_zero, offsetof(matchmaker_address, zero) == 8);

/* 4 + 128 + 16 + 128 + 4 = 280. */
MM_LAYOUT(game_size, sizeof(matchmaker_game) == 280);
MM_LAYOUT(game_index, offsetof(matchmaker_game, index) == 0);
MM_LAYOUT(game_name, offsetof(matchmaker_game, name) == 4);
MM_LAYOUT(game_address, offsetof(matchmaker_game, address) == 132);
/* The address starts at 132, so port is at 134, ip at 136 and zero at 140; address_text follows at
   148 and reserved at 148 + 128 = 276. */
MM_LAYOUT(game_port, offsetof(matchmaker_game, address.port) == 134);
MM_LAYOUT(game_ip, offsetof(matchmaker_game, address.ip) == 136);
MM_LAYOUT(game_zero, offsetof(matchmaker_game, address.zero) == 140);
MM_LAYOUT(game_address_text, offsetof(matchmaker_game, address_text) == 148);
MM_LAYOUT(game_reserved, offsetof(matchmaker_game, reserved) == 276);

/* 4 + 128 + 128 = 260. */
MM_LAYOUT(chatserver_size, sizeof(matchmaker_chatserver) == 260);
MM_LAYOUT(chatserver_index, offsetof(matchmaker_chatserver, index) == 0);
MM_LAYOUT(chatserver_name, offsetof(matchmaker_chatserver, name) == 4);
MM_LAYOUT(chatserver_address_text, offsetof(matchmaker_chatserver, address_text) == 132);

/* 4 + 128 + 4 + 4 + 4 = 144. */
MM_LAYOUT(chatroom_size, sizeof(matchmaker_chatroom) == 144);
MM_LAYOUT(chatroom_index, offsetof(matchmaker_chatroom, index) == 0);
MM_LAYOUT(chatroom_name, offsetof(matchmaker_chatroom, name) == 4);
MM_LAYOUT(chatroom_member_count, offsetof(matchmaker_chatroom, member_count) == 132);
MM_LAYOUT(chatroom_flags, offsetof(matchmaker_chatroom, flags) == 136);
MM_LAYOUT(chatroom_group_id, offsetof(matchmaker_chatroom, group_id) == 140);

/* A 20-byte name with no padding, so an array steps by 20 bytes. */
MM_LAYOUT(member_size, sizeof(matchmaker_member) == 20);
MM_LAYOUT(member_name, offsetof(matchmaker_member, name) == 0);
