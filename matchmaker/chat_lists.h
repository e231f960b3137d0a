// The chat records handed to the game, built for either build.
#pragma once
#include <list>

#include "kit/dir_entity.h"
#include "matchmaker/matchmaker.h"

// One record per entity of the chat servers' listing, directories
// included; *list is null when there are none.
void mm_build_chatserver_list(const std::list<QAVAPI::SmartPtr<QAVAPI::DirEntity>>& entities,
                              matchmaker_chatserver** list, int* count);
