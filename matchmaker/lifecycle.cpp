#include "matchmaker/lifecycle.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "matchmaker/ad_exports.h"
#include "matchmaker/chat_connection.h"
#include "matchmaker/events.h"
#include "matchmaker/finish_signal.h"
#include "matchmaker/library_state.h"
#include "matchmaker/server_list.h"
#include "matchmaker/text_conversion.h"
#include "matchmaker/trace.h"
#include "platform/registry.h"
#include "platform/tick.h"

using QAVAPI::GetDirOp;
using QAVAPI::SmartPtr;

// Each build's own stop.
extern "C" void matchmaker_exit(void);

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

bool mm_start(const matchmaker_init_info* info, const char* adProduct) {
  mm_state& state = mm_state_get();
  if (!info || !info->product || !info->server_list) {
    mm_trace("MM: Error: matchmaker_init needs a product name and a server list.\n");
    return false;
  }
  platform::timeBeginPeriod(1);
  mm_finish_signal_clear();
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
  mm_ad_start(adProduct);
  // Made after the ad client's own statics, so destroyed before them: its
  // exit still finds them.
  static UnloadGuard unloadGuard;
  (void)unloadGuard;
  return true;
}

void mm_stop() {
  mm_state& state = mm_state_get();
  // The chat connection goes while the kit still runs, so its close and the
  // end of its operations are delivered as usual.
  mm_close_chatserver();
  // Stopping the core delivers the completions still queued, and those may
  // queue events: the event list goes only after it.
  delete state.kitCore;
  state.kitCore = nullptr;
  // After the kit: no ad completion can reach the ad client any more.
  mm_ad_stop();
  mm_events_close();
  state.renewal = nullptr;
  state.registered = false;
  state.lastRenewal = 0;
  state.identity = nullptr;
  state.authServers = nullptr;
  state.directoryServers = nullptr;
  mm_set_product(nullptr);
  // The ad client's settings writes reach the store file itself.
  platform::RegistryFlush();
  platform::timeEndPeriod(1);
  state.active = 0;
}

SmartPtr<GetDirOp> mm_directory_query(const std::u16string& path, uint32_t flags) {
  SmartPtr<GetDirOp> op = new GetDirOp(mm_state_get().directoryServers);
  op->SetPath(path);
  op->SetFlags(flags);
  return op;
}

SmartPtr<GetDirOp> mm_server_dir_query() { return mm_directory_query(u"/QuarnServers", kServerDirFlags); }

SmartPtr<GetDirOp> mm_auth_dir_query() { return mm_directory_query(u"/QuarnServers/Auth", kAuthDirFlags); }

void mm_server_dir_listed(const GetDirOp& listing) {
  mm_state_get().identity->GetServerContext()->AddFromDirEntities(listing.GetEntities(), u"AuthServer");
}

void mm_auth_dir_listed(const GetDirOp& listing) {
  mm_state_get().authServers->AddFromDirEntities(listing.GetEntities(), nullptr);
}
