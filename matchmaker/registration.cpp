#include <cstdlib>
#include <cstring>
#include <vector>

#include "kit/byte_buffer.h"
#include "kit/dir_add_entity_op.h"
#include "kit/dir_renew_entity_op.h"
#include "kit/socket_address.h"
#include "matchmaker/keepalive.h"
#include "matchmaker/library_state.h"
#include "matchmaker/matchmaker.h"
#include "matchmaker/requests.h"
#include "matchmaker/server_list.h"
#include "matchmaker/text_conversion.h"
#include "matchmaker/trace.h"
#include "platform/tick.h"

using QAVAPI::AddEntityOp;
using QAVAPI::ByteBuffer;
using QAVAPI::RenewEntityOp;
using QAVAPI::SmartPtr;

namespace {

constexpr uint32_t kLifespan = 30;

}  // namespace

extern "C" int matchmaker_register(const matchmaker_game* game) {
  mm_state& state = mm_state_get();
  if (!game || !mm_running()) return 0;
  char addressText[sizeof game->address_text + 1];
  std::memcpy(addressText, game->address_text, sizeof game->address_text);
  addressText[sizeof game->address_text] = '\0';
  char* host = nullptr;
  int port = 0;
  if (!mm_split_host_port(addressText, &host, &port)) {
    mm_trace("MM: Error: could not parse host string %s!\n", addressText);
    return 0;
  }
  // A host that does not resolve registers 0.0.0.0:0.
  QAVAPI::SocketAddress address = QAVAPI::SocketAddress::FromHostPort(host, port);
  SmartPtr<ByteBuffer> netAddress = new ByteBuffer(address.GetRawPortIP(), 6);

  size_t nameLength = strnlen(game->name, sizeof game->name);
  std::vector<char16_t> name(nameLength + 1);
  std::string nameText(game->name, nameLength);
  mm_to_wide(name.data(), nameText.c_str(), static_cast<int>(nameLength + 1));

  SmartPtr<AddEntityOp> add = new AddEntityOp(state.directoryServers, true);
  add->SetLifespan(kLifespan);
  add->SetPath(state.productPath);
  add->SetName(name.data());
  add->SetNetAddress(netAddress);

  SmartPtr<RenewEntityOp> renewal = new RenewEntityOp(state.directoryServers, true);
  renewal->SetLifespan(kLifespan);
  renewal->SetPath(state.productPath);
  renewal->SetName(name.data());
  renewal->SetNetAddress(netAddress);

  mm_request* request = mm_queue_request(MM_REQ_REGISTER, add, nullptr, nullptr);
  request->renewal = renewal;
  request->serial = ++state.registrationSerial;
  return 1;
}

void mm_register_done(mm_request& request) {
  mm_state& state = mm_state_get();
  // Requests are taken newest first: an older registration that succeeds
  // later does not take the keep-alive from a newer one.
  if (state.renewal && request.serial < state.renewalSerial) return;
  state.renewal = request.renewal;
  state.renewalSerial = request.serial;
  state.registered = true;
  state.lastRenewal = platform::timeGetTime();
}

int mm_send_keepalive() {
  mm_state& state = mm_state_get();
  QAVAPI::KitStatus status = state.renewal->Run(QAVAPI::kModeBlock, QAVAPI::kNoTimeout);
  if (status == QAVAPI::QS_Success) return 1;
  mm_trace("MM: running keep alive failed, error = (%s/%d)\n", QAVAPI::StatusToString(status), status);
  return 0;
}
