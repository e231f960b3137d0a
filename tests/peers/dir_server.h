// An emulated directory server (service 2) on loopback: a tree of
// directories and services that answers queries (103) with one or more
// listing replies, registers (214/215) and renews (204/205) entities, and
// can be scripted to fail. Every request is decoded with the peer's own
// reader and recorded for the tests.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/peers/framed_server.h"
#include "tests/peers/peer_wire.h"

namespace peers {

struct DirDataItem {
  std::string type;
  Bytes data;
};

// A service or a directory as the server keeps it.
struct DirItem {
  std::u16string name;
  std::u16string displayName;
  Bytes netAddress;  // services: six raw bytes, or empty
  bool visible = true;
  int32_t long40 = 0, long80 = 0, long100 = 0, long2000 = 0;
  std::vector<DirDataItem> dataObjects;
  uint32_t lifespan = 0;
  uint32_t renewals = 0;
  // Listings of services: a type byte other than 'S' and a path other than
  // the queried one, when set.
  uint8_t typeByte = 0;
  std::u16string listedPath;
};

// One request as the server decoded it.
struct DirRequest {
  Bytes body;
  bool decoded = false;
  uint8_t form = 0;
  uint16_t service = 0;
  uint16_t type = 0;
  uint32_t flags = 0;     // query flags
  uint8_t addFlags = 0;   // registration flags
  uint16_t reserved = 0;  // the query's u16 after the flags, the registration's last u16
  std::u16string path, name, displayName;
  bool hasNetAddress = false;
  Bytes netAddress;
  uint32_t lifespan = 0;
  std::vector<std::string> dataTypes;
  std::vector<DirDataItem> dataObjects;
};

enum class DirFault {
  kNone,
  kStatus,             // answer with the scripted status (a negative one
                       // for a listing after goodParts whole replies)
  kWrongHeader,        // the right reply with message type 99
  kTruncated,          // a reply cut short (after goodParts whole listing replies)
  kCloseWithoutReply,  // close the connection instead of answering
  kSilence,            // read the request, never answer
};

struct DirScript {
  DirFault fault = DirFault::kNone;
  int16_t status = 0;
  int goodParts = 0;
  int times = -1;  // requests the fault applies to; -1 for every one
};

class DirServer {
 public:
  DirServer();
  ~DirServer();

  uint16_t Port() const { return server_.Port(); }
  std::string Address() const { return server_.Address(); }
  int Connections() const { return server_.Accepted(); }
  void Stop() { server_.Stop(); }

  // Creates the directory and any missing parents ("/" is the root).
  void AddDirectory(const std::u16string& path, const DirItem& item = DirItem());
  void AddService(const std::u16string& directory, const DirItem& item);
  // Entities per listing reply; 0 puts the whole listing in one reply.
  void SetEntitiesPerReply(int count);
  void Script(const DirScript& script);

  std::vector<DirRequest> Requests();
  // The directory's services, or none when it does not exist.
  std::vector<DirItem> Services(const std::u16string& directory);
  std::vector<DirItem> Directories(const std::u16string& directory);

  static Bytes RawAddress(uint32_t ipHostOrder, uint16_t port);
  // A service named name at 127.0.0.1:port.
  static DirItem LoopbackService(const std::u16string& name, uint16_t port);

 private:
  struct Node {
    DirItem item;
    std::vector<std::unique_ptr<Node>> directories;
    std::vector<DirItem> services;
  };

  bool Handle(FramedConnection& connection, const Bytes& body);
  // The fault the next request takes; the caller holds mutex_.
  DirScript TakeFault();
  Node* Find(const std::u16string& path, bool create);
  std::vector<Bytes> Listing(const DirRequest& request, int16_t status);
  Bytes StatusReply(const DirRequest& request, int16_t status, const FramedConnection& connection);
  int16_t Apply(const DirRequest& request);

  std::mutex mutex_;
  Node root_;
  int entitiesPerReply_ = 0;
  DirScript script_;
  std::vector<DirRequest> requests_;
  FramedServer server_;
};

// A listing reply that carries only a status.
Bytes ListingStatus(int16_t status);

// Decodes a directory request body; decoded stays false when it is short,
// has trailing bytes or is not a directory request.
DirRequest DecodeDirRequest(const Bytes& body);

}  // namespace peers
