// The chat records handed to the game, built for either build.
#pragma once
#include <list>

#include "kit/dir_entity.h"
#include "kit/dir_get_op.h"
#include "kit/socket_address.h"
#include "matchmaker/matchmaker_records.h"

// One record per entity of the chat servers' listing, directories
// included; *list is null when there are none.
void mm_build_chatserver_list(const std::list<QAVAPI::SmartPtr<QAVAPI::DirEntity>>& entities,
                              matchmaker_chatserver** list, int* count);

// The listing of the chat servers, not yet started.
QAVAPI::SmartPtr<QAVAPI::GetDirOp> mm_chatserver_list_query();
// The address of a listed chat server. Text without a colon gives an
// address that is not valid, which the connect then refuses.
QAVAPI::SocketAddress mm_chatserver_address(const matchmaker_chatserver& server);
