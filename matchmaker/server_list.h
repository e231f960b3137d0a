// Start-up helpers: the product name and the game's list of directory servers.
#pragma once

// Sets (or with null clears) the product name and the product's directory path.
int mm_set_product(const char* name);
// "host:port;host:port": 1 when every part was added, 0 at the first bad
// part (the parts before it stay added).
int mm_parse_server_list(const char* list);
// Cuts text at its first colon: 1 with host and port set, 0 without a colon.
int mm_split_host_port(char* text, char** host, int* port);
int mm_add_directory_server(const char* host, int port);
// Queues the first query of the start-up chain.
int mm_query_server_directory();
