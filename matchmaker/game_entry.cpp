/*
 * Builds the directory requests for the game's own entry and for the game listing, and fills
 * matchmaker_game records from listing results. mm_prepare_registration makes an add and a renewal
 * with the same path, name, lifespan and 6-byte address on the library's directory servers. Both
 * listing requests share one flag set and the product path.
 */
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
  // address_text may fill its field without a terminator, so it is copied into a buffer one byte
  // longer before parsing.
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
  // Six raw bytes, port then IP, shared by the add and the renewal so both register the same
  // address.
  SmartPtr<ByteBuffer> netAddress = new ByteBuffer(address.GetRawPortIP(), 6);

  size_t nameLength = strnlen(game->name, sizeof game->name);
  std::vector<char16_t> name(nameLength + 1);
  std::string nameText(game->name, nameLength);
  // The buffer holds the character count plus a terminator, the same limit handed to mm_to_wide.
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

SmartPtr<GameListOp> mm_game_list_op() {
  SmartPtr<GameListOp> op = new GameListOp(mm_state_get().directoryServers);
  op->SetPath(mm_state_get().productPath);
  op->SetFlags(kGameListFlags);
  return op;
}

matchmaker_game* mm_alloc_games(size_t count) {
  // A count of 0 still allocates one zeroed record, so the caller gets a non-null array unless the
  // allocation fails.
  return static_cast<matchmaker_game*>(std::calloc(count ? count : 1, sizeof(matchmaker_game)));
}

void mm_fill_game(matchmaker_game& game, int index, const char* name, size_t nameLength,
                  const unsigned char address[6]) {
  game.index = index;
  // No terminator is copied, so game must arrive zeroed, as mm_alloc_games returns it.
  std::memcpy(game.name, name, nameLength);
  game.address.family = 2;
  std::memcpy(&game.address.port, address, 2);  // already in network order
  // The IP bytes are read as big-endian: bytes 10, 0, 0, 1 give 0x0A000001.
  game.address.ip = (uint32_t{address[2]} << 24) | (uint32_t{address[3]} << 16) | (uint32_t{address[4]} << 8) |
                    address[5];
  char text[QAVAPI::SocketAddress::kMaxTextSize];
  std::memcpy(game.address_text, text, QAVAPI::SocketAddress::FormatRaw(address, text));
}

void mm_fill_game(matchmaker_game& game, int index, const QAVAPI::DirEntity& entity) {
  char name[sizeof game.name];
  mm_from_wide(name, entity.displayName.c_str(), sizeof name);
  // displayName is first cut to the name field; strlen then gives the length the other overload
  // copies.
  mm_fill_game(game, index, name, std::strlen(name), entity.GetAddress().GetRawPortIP());
}
