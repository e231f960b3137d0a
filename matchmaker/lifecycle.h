// Start-up and shutdown that both builds share: the kit, the event list,
// the server lists and the login identity, and the start-up chain's work.
#pragma once
#include <cstdint>
#include <string>

#include "kit/dir_get_op.h"
#include "matchmaker/matchmaker_records.h"

// Brings the library up from info, with the ad client under adProduct, and
// marks it active; false (with a line) when the record, its product or its
// server list is missing.
bool mm_start(const matchmaker_init_info* info, const char* adProduct);
// Stops the kit first (its completions may still queue events), then frees
// what the run held and marks the library inactive.
void mm_stop();

// A listing of path on the directory-server list, not yet started.
QAVAPI::SmartPtr<QAVAPI::GetDirOp> mm_directory_query(const std::u16string& path, uint32_t flags);
// The start-up chain: "/QuarnServers", then "/QuarnServers/Auth".
QAVAPI::SmartPtr<QAVAPI::GetDirOp> mm_server_dir_query();
QAVAPI::SmartPtr<QAVAPI::GetDirOp> mm_auth_dir_query();
// The work of each listing that succeeded.
void mm_server_dir_listed(const QAVAPI::GetDirOp& listing);
void mm_auth_dir_listed(const QAVAPI::GetDirOp& listing);
