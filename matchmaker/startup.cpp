#include <cstdlib>
#include <cstring>

#include "kit/dir_get_op.h"
#include "matchmaker/ad_exports.h"
#include "matchmaker/events.h"
#include "matchmaker/library_state.h"
#include "matchmaker/matchmaker.h"
#include "matchmaker/requests.h"
#include "matchmaker/server_list.h"
#include "matchmaker/text_conversion.h"
#include "matchmaker/trace.h"
#include "platform/tick.h"

using QAVAPI::GetDirOp;
using QAVAPI::SmartPtr;

namespace {

constexpr uint32_t kServerDirFlags = 0x6020837u | 0x603003au;
constexpr uint32_t kAuthDirFlags = 0x4000002u;

// Stands in for the library entry's process detach: made at the end of the
// first start, so it is destroyed before everything that start brought up.
struct UnloadGuard {
  ~UnloadGuard() {
    if (mm_state_get().active) matchmaker_exit();
  }
};

void QueueDirectoryQuery(uint32_t kind, const char16_t* path, uint32_t flags) {
  SmartPtr<GetDirOp> op = new GetDirOp(mm_state_get().directoryServers);
  op->SetPath(path);
  op->SetFlags(flags);
  mm_queue_request(kind, op, nullptr, nullptr);
}

}  // namespace

int mm_set_product(const char* name) {
  mm_state& state = mm_state_get();
  std::free(state.productName);
  state.productName = nullptr;
  state.productPath.clear();
  if (!name) return 1;
  state.productName = strdup(name);
  size_t length = std::strlen(name);
  std::u16string path(length + 2, u'\0');
  path[0] = u'/';
  mm_to_wide(&path[1], name, static_cast<int>(length + 1));
  path.resize(length + 1);
  state.productPath = path;
  return 1;
}

int mm_query_server_directory() {
  QueueDirectoryQuery(MM_REQ_SERVER_DIR, u"/QuarnServers", kServerDirFlags);
  return 1;
}

void mm_server_dir_done(mm_request& request) {
  mm_state& state = mm_state_get();
  GetDirOp* listing = static_cast<GetDirOp*>(request.op.get());
  state.identity->GetServerContext()->AddFromDirEntities(listing->GetEntities(), u"AuthServer");
  QueueDirectoryQuery(MM_REQ_AUTH_DIR, u"/QuarnServers/Auth", kAuthDirFlags);
}

void mm_auth_dir_done(mm_request& request) {
  GetDirOp* listing = static_cast<GetDirOp*>(request.op.get());
  mm_state_get().authServers->AddFromDirEntities(listing->GetEntities(), nullptr);
}

extern "C" int matchmaker_init(const matchmaker_init_info* info) {
  mm_state& state = mm_state_get();
  if (state.active) {
    mm_trace("MM: already initialized!\n");
    return 0;
  }
  if (!info || !info->product || !info->server_list) {
    mm_trace("MM: Error: matchmaker_init needs a product name and a server list.\n");
    return 0;
  }
  platform::timeBeginPeriod(1);
  // The list exists before the kit's threads start and outlives them.
  mm_events_open();
  state.kitCore = new QAVAPI::KitCore(true, true, false);
  state.onMemberJoined = info->on_member_joined;
  state.onMemberLeft = info->on_member_left;
  state.onChat = info->on_chat;
  state.onEmote = info->on_emote;
  state.currentRoom = -1;
  mm_set_product(info->product);
  state.authServers = new QAVAPI::ServerContext();
  state.directoryServers = new QAVAPI::ServerContext();
  state.identity = new QAVAPI::AuthContext();
  mm_parse_server_list(info->server_list);
  state.active = 1;
  mm_query_server_directory();
  mm_ad_start(info->product);
  static UnloadGuard unloadGuard;
  (void)unloadGuard;
  return 1;
}

extern "C" void matchmaker_exit(void) {
  mm_state& state = mm_state_get();
  if (!state.active) {
    mm_trace("MM: not initialized, cannot exit.\n");
    return;
  }
  // Stopping the core delivers the completions still queued, and those may
  // queue events: the event list goes only after it.
  delete state.kitCore;
  state.kitCore = nullptr;
  // After the kit: no ad completion can reach the ad client any more.
  mm_ad_stop();
  mm_events_close();
  mm_drop_all_requests();
  state.renewal = nullptr;
  state.registered = false;
  state.lastRenewal = 0;
  state.identity = nullptr;
  state.authServers = nullptr;
  state.directoryServers = nullptr;
  mm_set_product(nullptr);
  platform::timeEndPeriod(1);
  state.active = 0;
}

extern "C" int matchmaker_is_active(void) { return mm_state_get().active; }
