#include "matchmaker/game_entry.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kit/byte_buffer.h"
#include "kit/socket_address.h"
#include "matchmaker/library_state.h"
#include "matchmaker/lifecycle.h"
#include "matchmaker/server_list.h"
#include "matchmaker/text_conversion.h"
#include "matchmaker/trace.h"

using QAVAPI::AddEntityOp;
using QAVAPI::ByteBuffer;
using QAVAPI::RenewEntityOp;
using QAVAPI::SmartPtr;

namespace {

constexpr uint32_t kLifespan = 30;
// Services only, each with its type byte, display name, path, name and address.
constexpr uint32_t kGameListFlags = 0x703003au;

}  // namespace

bool mm_prepare_registration(const matchmaker_game* game, SmartPtr<AddEntityOp>* add,
                             SmartPtr<RenewEntityOp>* renewal) {
  mm_state& state = mm_state_get();
  char addressText[sizeof game->address_text + 1];
  std::memcpy(addressText, game->address_text, sizeof game->address_text);
  addressText[sizeof game->address_text] = '\0';
  char* host = nullptr;
  int port = 0;
  if (!mm_split_host_port(addressText, &host, &port)) {
    mm_trace("MM: Error: could not parse host string %s!\n", addressText);
    return false;
  }
  // A host that does not resolve registers 0.0.0.0:0.
  QAVAPI::SocketAddress address = QAVAPI::SocketAddress::FromHostPort(host, port);
  SmartPtr<ByteBuffer> netAddress = new ByteBuffer(address.GetRawPortIP(), 6);

  size_t nameLength = strnlen(game->name, sizeof game->name);
  std::vector<char16_t> name(nameLength + 1);
  std::string nameText(game->name, nameLength);
  mm_to_wide(name.data(), nameText.c_str(), static_cast<int>(nameLength + 1));

  *add = new AddEntityOp(state.directoryServers, true);
  (*add)->SetLifespan(kLifespan);
  (*add)->SetPath(state.productPath);
  (*add)->SetName(name.data());
  (*add)->SetNetAddress(netAddress);

  *renewal = new RenewEntityOp(state.directoryServers, true);
  (*renewal)->SetLifespan(kLifespan);
  (*renewal)->SetPath(state.productPath);
  (*renewal)->SetName(name.data());
  (*renewal)->SetNetAddress(netAddress);
  return true;
}

SmartPtr<QAVAPI::GetDirOp> mm_game_list_query() {
  return mm_directory_query(mm_state_get().productPath, kGameListFlags);
}

matchmaker_game* mm_alloc_games(size_t count) {
  return static_cast<matchmaker_game*>(std::calloc(count ? count : 1, sizeof(matchmaker_game)));
}

void mm_fill_game(matchmaker_game& game, int index, const QAVAPI::DirEntity& entity) {
  game.index = index;
  mm_from_wide(game.name, entity.displayName.c_str(), sizeof game.name);
  QAVAPI::SocketAddress address = entity.GetAddress();
  game.address.family = 2;
  const unsigned char* raw = address.GetRawPortIP();
  std::memcpy(&game.address.port, raw, 2);  // already in network order
  game.address.ip = address.GetIP();
  std::string text = address.IsValid() ? address.ToText() : std::string("0.0.0.0:0");
  std::strncpy(game.address_text, text.c_str(), sizeof game.address_text - 1);
}
