/*
 * Emulates the directory service for tests: a tree of Node directories under root_, each holding
 * child directories and a list of services. FramedServer runs Handle on a connection thread for
 * every message body. Handle decodes the body with DecodeDirRequest, records it, and takes the
 * scripted fault under mutex_. It then answers a query with Listing, or applies a registration or
 * renewal with Apply and answers with StatusReply, before the fault reshapes or withholds the
 * replies. The public setters and getters take the same mutex_, so tests can edit the tree and
 * read requests while connections are served.
 */
#include "tests/peers/dir_server.h"

#include <algorithm>

namespace peers {

namespace {

constexpr uint8_t kForm = 5;
constexpr uint16_t kDirService = 2;
constexpr uint16_t kStatusReply = 1;
constexpr uint16_t kListingReply = 3;
constexpr uint16_t kQuery = 103;
constexpr uint16_t kRenewDirectory = 204;
constexpr uint16_t kRenewService = 205;
constexpr uint16_t kAddDirectory = 214;
constexpr uint16_t kAddService = 215;

constexpr int16_t kDirNotFound = -1200;
constexpr int16_t kServiceNotFound = -1201;
constexpr int16_t kInvalidKey = -1211;

// Empty segments are dropped, so "", "/" and "//" all give no parts, and "/a//b/" gives {"a",
// "b"}.
std::vector<std::u16string> SplitPath(const std::u16string& path) {
  std::vector<std::u16string> parts;
  std::u16string part;
  for (char16_t unit : path) {
    if (unit == u'/') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += unit;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

// Fields are written in a fixed order, each only when its flag bit is set: name text, then the
// four longs, then the data objects. The data-object count is written whenever 0x800 is set, even
// if bits 0x200 and 0x400 leave each object with no bytes.
void WriteCommon(WireWriter& out, uint32_t flags, const DirItem& item, const std::vector<std::string>& dataTypes) {
  if (flags & 0x20) out.WStr2(item.displayName);
  if (flags & 0x100) out.U32(static_cast<uint32_t>(item.long100));
  if (flags & 0x40) out.U32(static_cast<uint32_t>(item.long40));
  if (flags & 0x80) out.U32(static_cast<uint32_t>(item.long80));
  if (flags & 0x2000) out.U32(static_cast<uint32_t>(item.long2000));
  if (flags & 0x800) {
    std::vector<const DirDataItem*> chosen;
    for (const DirDataItem& object : item.dataObjects) {
      // An empty dataTypes list keeps every object; otherwise only objects whose type is listed
      // are kept.
      if (dataTypes.empty() || std::find(dataTypes.begin(), dataTypes.end(), object.type) != dataTypes.end()) {
        chosen.push_back(&object);
      }
    }
    out.U16(static_cast<uint16_t>(chosen.size()));
    for (const DirDataItem* object : chosen) {
      if (flags & 0x200) out.Str1(object->type);
      if (flags & 0x400) out.Buf2(object->data);
    }
  }
}

void DecodeQuery(WireReader& in, DirRequest& request) {
  request.flags = in.U32();
  request.reserved = in.U16();
  request.path = in.WStr2();
  uint16_t count = in.U16();
  for (uint16_t i = 0; i < count; ++i) request.dataTypes.push_back(in.Str1());
}

void DecodeAdd(WireReader& in, DirRequest& request) {
  request.addFlags = in.U8();
  request.path = in.WStr2();
  request.name = in.WStr2();
  // Only a service registration (215) carries a one-byte-length network address between name and
  // display name.
  if (request.type == kAddService) {
    request.hasNetAddress = true;
    request.netAddress = in.Buf1();
  }
  request.displayName = in.WStr2();
  request.lifespan = in.U32();
  uint16_t count = in.U16();
  for (uint16_t i = 0; i < count; ++i) {
    DirDataItem object;
    object.type = in.Str1();
    object.data = in.Buf2();
    request.dataObjects.push_back(std::move(object));
  }
  request.reserved = in.U16();
}

void DecodeRenew(WireReader& in, DirRequest& request) {
  request.path = in.WStr2();
  // A directory renewal (204) carries only path and lifespan; a service renewal (205) also names
  // the service and carries its address.
  if (request.type == kRenewService) {
    request.name = in.WStr2();
    request.hasNetAddress = true;
    request.netAddress = in.Buf1();
  }
  request.lifespan = in.U32();
}

}  // namespace

DirRequest DecodeDirRequest(const Bytes& body) {
  DirRequest request;
  // The raw body is kept even when decoding fails, so tests can inspect malformed requests.
  request.body = body;
  try {
    WireReader in(body);
    request.form = in.U8();
    request.service = in.U16();
    request.type = in.U16();
    // A wrong form or service, or an unknown type, returns with decoded still false.
    if (request.form != kForm || request.service != kDirService) return request;
    switch (request.type) {
      case kQuery: DecodeQuery(in, request); break;
      case kAddDirectory:
      case kAddService: DecodeAdd(in, request); break;
      case kRenewDirectory:
      case kRenewService: DecodeRenew(in, request); break;
      default: return request;
    }
    // A body with bytes left after the last field counts as undecoded, like a short one.
    request.decoded = in.AtEnd();
  } catch (const ShortMessage&) {
    request.decoded = false;
  }
  return request;
}

// Carries only the listing header and status, with no last-part flag, flags or entity count.
Bytes ListingStatus(int16_t status) {
  WireWriter out;
  out.U8(kForm).U16(kDirService).U16(kListingReply).S16(status);
  return out.Data();
}

Bytes DirServer::RawAddress(uint32_t ipHostOrder, uint16_t port) {
  return {static_cast<uint8_t>(port >> 8),         static_cast<uint8_t>(port),
          static_cast<uint8_t>(ipHostOrder >> 24), static_cast<uint8_t>(ipHostOrder >> 16),
          static_cast<uint8_t>(ipHostOrder >> 8),  static_cast<uint8_t>(ipHostOrder)};
}

DirItem DirServer::LoopbackService(const std::u16string& name, uint16_t port) {
  DirItem item;
  item.name = name;
  item.netAddress = RawAddress(0x7F000001u, port);
  return item;
}

// server_ is the last member, so the tree, mutex and script exist before any connection thread can
// call Handle.
DirServer::DirServer()
    : server_([this](FramedConnection& connection, const Bytes& body) { return Handle(connection, body); }) {}

// Stopping first joins every connection thread before the members Handle uses are destroyed.
DirServer::~DirServer() { server_.Stop(); }

// Walks one path segment at a time, matching child directories by name; the first child with a
// matching name wins. With create, each missing segment is appended as a new empty Node. Without
// it, the first missing segment yields nullptr. The caller must hold mutex_.
DirServer::Node* DirServer::Find(const std::u16string& path, bool create) {
  Node* node = &root_;
  for (const std::u16string& part : SplitPath(path)) {
    auto found = std::find_if(node->directories.begin(), node->directories.end(),
                              [&](const std::unique_ptr<Node>& child) { return child->item.name == part; });
    if (found != node->directories.end()) {
      node = found->get();
      continue;
    }
    if (!create) return nullptr;
    node->directories.push_back(std::make_unique<Node>());
    node = node->directories.back().get();
    node->item.name = part;
  }
  return node;
}

// The node keeps the name taken from its path segment, whatever name the given item carries; the
// root keeps its own name.
void DirServer::AddDirectory(const std::u16string& path, const DirItem& item) {
  std::lock_guard<std::mutex> guard(mutex_);
  Node* node = Find(path, true);
  std::u16string name = node->item.name;
  node->item = item;
  node->item.name = name;
}

void DirServer::AddService(const std::u16string& directory, const DirItem& item) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Appends without checking names, so adding the same service twice lists it twice.
  Find(directory, true)->services.push_back(item);
}

void DirServer::SetEntitiesPerReply(int count) {
  std::lock_guard<std::mutex> guard(mutex_);
  entitiesPerReply_ = count;
}

void DirServer::Script(const DirScript& script) {
  std::lock_guard<std::mutex> guard(mutex_);
  script_ = script;
}

std::vector<DirRequest> DirServer::Requests() {
  std::lock_guard<std::mutex> guard(mutex_);
  return requests_;
}

std::vector<DirItem> DirServer::Services(const std::u16string& directory) {
  std::lock_guard<std::mutex> guard(mutex_);
  Node* node = Find(directory, false);
  return node ? node->services : std::vector<DirItem>();
}

std::vector<DirItem> DirServer::Directories(const std::u16string& directory) {
  std::lock_guard<std::mutex> guard(mutex_);
  std::vector<DirItem> items;
  if (Node* node = Find(directory, false)) {
    for (const auto& child : node->directories) items.push_back(child->item);
  }
  return items;
}

// A script with times 0 counts as no fault. A positive count drops by one per request and resets
// script_ once it reaches zero, so times 2 faults exactly two requests. -1 never changes.
DirScript DirServer::TakeFault() {
  DirScript now = script_;
  if (script_.fault == DirFault::kNone || script_.times == 0) return DirScript();
  if (script_.times > 0 && --script_.times == 0) script_ = DirScript();
  return now;
}

// Builds one entity per child directory and per service, then packs the entities into as many
// reply messages as entitiesPerReply_ allows. status goes into every part's header.
std::vector<Bytes> DirServer::Listing(const DirRequest& request, int16_t status) {
  auto header = [&](WireWriter& out) { out.U8(kForm).U16(kDirService).U16(kListingReply).S16(status); };
  std::lock_guard<std::mutex> guard(mutex_);
  uint32_t flags = request.flags;
  Node* node = Find(request.path, false);
  // A missing directory gets a single status-only reply, whatever status was passed in.
  if (!node) return {ListingStatus(kDirNotFound)};
  std::vector<Bytes> entities;
  // Directories are listed when bit 0x1 or bit 0x4 is set; services only with 0x2.
  if (flags & 0x5) {
    for (const auto& child : node->directories) {
      WireWriter out;
      if (flags & 0x10) out.U8('D');
      // The full path joins with a single slash: "/a" and child "b" give "/a/b", and "/" gives
      // "/b".
      if (flags & 0x10000) out.WStr2(request.path + (request.path.empty() || request.path.back() != u'/' ? u"/" : u"") +
                                     child->item.name);
      if (flags & 0x20000) out.WStr2(child->item.name);
      if (flags & 0x40000) out.U8(child->item.visible ? 1 : 0);
      WriteCommon(out, flags, child->item, request.dataTypes);
      entities.push_back(out.Data());
    }
  }
  if (flags & 0x2) {
    for (const DirItem& service : node->services) {
      WireWriter out;
      if (flags & 0x10) out.U8(service.typeByte ? service.typeByte : 'S');
      if (flags & 0x1000000) out.WStr2(service.listedPath.empty() ? request.path : service.listedPath);
      if (flags & 0x2000000) out.WStr2(service.name);
      if (flags & 0x4000000) out.Buf1(service.netAddress);
      WriteCommon(out, flags, service, request.dataTypes);
      entities.push_back(out.Data());
    }
  }
  // With 0 the whole listing goes in one reply. The max with 1 keeps an empty listing from giving
  // a zero chunk size.
  size_t perReply = entitiesPerReply_ > 0 ? static_cast<size_t>(entitiesPerReply_) : std::max<size_t>(entities.size(), 1);
  std::vector<Bytes> replies;
  size_t next = 0;
  // do-while so an empty listing still yields one reply with count 0 and the last flag. Five
  // entities at two per reply give counts 2, 2, 1, and only the third part carries 0x80.
  do {
    size_t count = std::min(perReply, entities.size() - next);
    bool last = next + count == entities.size();
    WireWriter out;
    header(out);
    out.U8(last ? 0x80 : 0x00).U32(flags).U16(static_cast<uint16_t>(count));
    for (size_t i = 0; i < count; ++i) out.Raw(entities[next + i]);
    replies.push_back(out.Data());
    next += count;
  } while (next < entities.size());
  return replies;
}

// Registers or renews in the directory at request.path, which must already exist. Returns 0 on
// success or a negative status for StatusReply.
int16_t DirServer::Apply(const DirRequest& request) {
  std::lock_guard<std::mutex> guard(mutex_);
  Node* node = Find(request.path, false);
  if (!node) return kDirNotFound;
  auto named = [&](std::vector<DirItem>& items) {
    return std::find_if(items.begin(), items.end(), [&](const DirItem& item) { return item.name == request.name; });
  };
  // A freshly built item has renewals 0, so re-registering an entity resets its renewal count.
  DirItem item;
  item.name = request.name;
  item.displayName = request.displayName;
  item.netAddress = request.netAddress;
  item.dataObjects = request.dataObjects;
  item.lifespan = request.lifespan;
  switch (request.type) {
    case kAddService: {
      auto found = named(node->services);
      if (found != node->services.end()) {
        *found = item;
      } else {
        node->services.push_back(item);
      }
      return 0;
    }
    case kAddDirectory: {
      // Find with create: a registration of a nested directory also creates any missing
      // directories in between.
      Node* child = Find(request.path + u"/" + request.name, true);
      child->item = item;
      return 0;
    }
    case kRenewService: {
      auto found = named(node->services);
      if (found == node->services.end()) return kServiceNotFound;
      found->lifespan = request.lifespan;
      ++found->renewals;
      return 0;
    }
    case kRenewDirectory:
      node->item.lifespan = request.lifespan;
      ++node->item.renewals;
      return 0;
    default: return kInvalidKey;
  }
}

Bytes DirServer::StatusReply(const DirRequest& request, int16_t status, const FramedConnection& connection) {
  WireWriter out;
  out.U8(kForm).U16(kDirService).U16(kStatusReply).S16(status);
  // Only a successful service registration with addFlags bit 0x10 gets the address echoed back.
  if (request.type == kAddService && (request.addFlags & 0x10) && status >= 0) {
    // The address as this server saw it: the client's IP, the port it asked for.
    Bytes seen = connection.PeerRawPortIP();
    // Keeps the client's IP as the socket reports it but puts the requested port, the first two
    // bytes of netAddress, in place of the connection's own port.
    if (request.netAddress.size() == 6 && seen.size() == 6) std::copy_n(request.netAddress.begin(), 2, seen.begin());
    out.Buf1(seen);
  }
  return out.Data();
}

bool DirServer::Handle(FramedConnection& connection, const Bytes& body) {
  DirRequest request = DecodeDirRequest(body);
  DirScript fault;
  {
    // A request is seen together with the fault it took: a test that waits
    // for it may script the next request's fault.
    std::lock_guard<std::mutex> guard(mutex_);
    requests_.push_back(request);
    if (request.decoded) fault = TakeFault();
  }
  // Returning false makes FramedServer close the connection; an undecoded request takes no fault.
  if (!request.decoded) return false;
  if (fault.fault == DirFault::kCloseWithoutReply) return false;
  if (fault.fault == DirFault::kSilence) return true;

  std::vector<Bytes> replies;
  // A scripted status replaces Apply entirely, so a scripted registration or renewal leaves the
  // tree unchanged.
  bool scripted = fault.fault == DirFault::kStatus;
  if (request.type == kQuery) {
    replies = Listing(request, scripted && fault.status >= 0 ? fault.status : 0);
    if (scripted && fault.status < 0) {
      // The failing reply comes after goodParts replies of the listing.
      replies.resize(std::min(static_cast<size_t>(std::max(fault.goodParts, 0)), replies.size() - 1));
      replies.push_back(ListingStatus(fault.status));
    }
  } else {
    replies.push_back(StatusReply(request, scripted ? fault.status : Apply(request), connection));
  }
  if (fault.fault == DirFault::kWrongHeader) {
    for (Bytes& reply : replies) {
      // Overwrites the two message-type bytes that follow the one-byte form and two-byte service
      // in every reply.
      reply[3] = 99;
      reply[4] = 0;
    }
  }
  if (fault.fault == DirFault::kTruncated) {
    // Keeps up to goodParts whole replies, capped so one reply is left to cut. Then it halves that
    // last kept reply; three parts with goodParts 1 send part one whole and half of part two.
    size_t whole = std::min(static_cast<size_t>(std::max(fault.goodParts, 0)), replies.size() - 1);
    replies.resize(whole + 1);
    replies.back().resize(replies.back().size() / 2);
  }
  for (const Bytes& reply : replies) {
    // A failed send ends the connection, and no further replies are attempted.
    if (!connection.Send(reply)) return false;
  }
  return true;
}

}  // namespace peers
