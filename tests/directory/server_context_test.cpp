/*
 * Tests ServerContext's address list, mostly through CopyAddresses and NotifyFailed. The list
 * refuses duplicate and invalid addresses, shuffles on its first copy only and moves a failed
 * address to its end. AddFromDirEntities adds service addresses whose names match exactly, and
 * concurrent use keeps each address once. Texts reads the list as text, and Order copies once and
 * then reports failures to bring the list into a known order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>
#include <vector>

#include "kit/dir_entity.h"
#include "kit/server_context.h"

namespace {

using namespace QAVAPI;

SocketAddress Addr(const char* ip, int port) { return SocketAddress::FromHostPort(ip, port); }

// Calls CopyAddresses, so the first Texts on a context is the copy that shuffles it.
std::vector<std::string> Texts(ServerContext& context) {
  std::list<SocketAddress> copy;
  context.CopyAddresses(copy);
  std::vector<std::string> texts;
  for (const SocketAddress& address : copy) texts.push_back(address.ToText());
  return texts;
}

// After the shuffle, failures put the list in the given order.
void Order(ServerContext& context, const std::vector<SocketAddress>& order) {
  // The copy comes first so the one-time shuffle is spent before the failures set the order.
  std::list<SocketAddress> copy;
  context.CopyAddresses(copy);
  // Each failure moves its address to the end, so reporting all in order leaves that order; from
  // c, a, b, failing a, b, c gives c, b, a, then c, a, b, then a, b, c.
  for (const SocketAddress& address : order) context.NotifyFailed(address);
}

// The six bytes from GetRawPortIP are port then IPv4 address, the layout
// ShortNetAddressGivesNoAddress checks.
SmartPtr<DirEntity> Entity(uint8_t type, const std::u16string& name, const SocketAddress* address) {
  SmartPtr<DirEntity> entity = new DirEntity;
  entity->type = type;
  entity->name = name;
  if (address) entity->netAddress = new ByteBuffer(address->GetRawPortIP(), 6);
  return entity;
}

// A duplicate and a default SocketAddress both make AddAddress return false, and neither is
// listed.
TEST(ServerContextTest, DuplicateAndInvalidAddressesAreRefused) {
  SmartPtr<ServerContext> context = new ServerContext;
  EXPECT_TRUE(context->AddAddress(Addr("127.0.0.1", 80)));
  EXPECT_FALSE(context->AddAddress(Addr("127.0.0.1", 80)));
  EXPECT_FALSE(context->AddAddress(SocketAddress()));
  EXPECT_EQ(Texts(*context), std::vector<std::string>({"127.0.0.1:80"}));
}

// Ports 1 and 256 are the same two bytes swapped, 00 01 and 01 00, so two entries show the ports
// are compared in their byte order.
TEST(ServerContextTest, SameAddressWithTwoPortsGivesTwoEntries) {
  SmartPtr<ServerContext> context = new ServerContext;
  EXPECT_TRUE(context->AddAddress(Addr("127.0.0.1", 1)));
  EXPECT_TRUE(context->AddAddress(Addr("127.0.0.1", 256)));
  EXPECT_EQ(Texts(*context).size(), 2u);
}

TEST(ServerContextTest, NotifyFailedMovesToTheEnd) {
  SmartPtr<ServerContext> context = new ServerContext;
  SocketAddress a = Addr("127.0.0.1", 1), b = Addr("127.0.0.2", 1), c = Addr("127.0.0.3", 1);
  for (const SocketAddress& address : {a, b, c}) context->AddAddress(address);
  Order(*context, {a, b, c});
  EXPECT_EQ(Texts(*context), std::vector<std::string>({"127.0.0.1:1", "127.0.0.2:1", "127.0.0.3:1"}));
  context->NotifyFailed(a);
  EXPECT_EQ(Texts(*context), std::vector<std::string>({"127.0.0.2:1", "127.0.0.3:1", "127.0.0.1:1"}));
  // Reporting an address that is not in the list changes nothing.
  context->NotifyFailed(Addr("127.9.9.9", 1));
  EXPECT_EQ(Texts(*context), std::vector<std::string>({"127.0.0.2:1", "127.0.0.3:1", "127.0.0.1:1"}));
}

// An address added after the shuffle is appended and stays last through later copies, until
// failures move others behind it.
TEST(ServerContextTest, AddressAddedAfterTheFirstCopyStaysLast) {
  SmartPtr<ServerContext> context = new ServerContext;
  SocketAddress a = Addr("127.0.0.1", 1), b = Addr("127.0.0.2", 1), late = Addr("127.0.0.9", 1);
  context->AddAddress(a);
  context->AddAddress(b);
  Order(*context, {a, b});
  context->AddAddress(late);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Texts(*context).back(), "127.0.0.9:1");
  context->NotifyFailed(a);
  EXPECT_EQ(Texts(*context), std::vector<std::string>({"127.0.0.2:1", "127.0.0.9:1", "127.0.0.1:1"}));
}

TEST(ServerContextTest, OneAddressCopiesToOneElement) {
  SmartPtr<ServerContext> context = new ServerContext;
  context->AddAddress(Addr("127.0.0.1", 5));
  EXPECT_EQ(Texts(*context), std::vector<std::string>({"127.0.0.1:5"}));
  SmartPtr<ServerContext> empty = new ServerContext;
  EXPECT_TRUE(Texts(*empty).empty());
}

// Every order of three servers comes up about equally often, each context
// shuffling once.
TEST(ServerContextTest, FirstCopyShufflesUniformly) {
  // Six orders of three addresses over 1200 contexts, about 200 each; each must appear more than
  // 1200 / 6 / 2 = 100 times.
  std::map<std::vector<std::string>, int> seen;
  const int kRuns = 1200;
  for (int i = 0; i < kRuns; ++i) {
    SmartPtr<ServerContext> context = new ServerContext;
    for (const char* ip : {"127.0.0.1", "127.0.0.2", "127.0.0.3"}) context->AddAddress(Addr(ip, 7));
    std::vector<std::string> first = Texts(*context);
    EXPECT_EQ(Texts(*context), first) << "only the first copy shuffles";
    ++seen[first];
  }
  ASSERT_EQ(seen.size(), 6u);
  for (const auto& entry : seen) EXPECT_GT(entry.second, kRuns / 6 / 2);
}

// With the name Auth only c is added: the D entity is a directory, auth differs in case, one
// entity has no address and the type 0 entity repeats c. AddFromDirEntities returns true only when
// something new is added.
TEST(ServerContextTest, AddFromDirEntitiesSkipsDirectoriesAndMatchesNamesExactly) {
  SocketAddress a = Addr("127.0.0.1", 1), b = Addr("127.0.0.2", 2), c = Addr("127.0.0.3", 3);
  std::list<SmartPtr<DirEntity>> entities = {
      Entity('D', u"Auth", &a),       // a directory, never added
      Entity('S', u"auth", &b),       // differs in case
      Entity('S', u"Auth", &c),
      Entity('S', u"Auth", nullptr),  // no address
      Entity(0, u"Auth", &c),         // listing without type bytes: a service
  };
  SmartPtr<ServerContext> named = new ServerContext;
  EXPECT_TRUE(named->AddFromDirEntities(entities, u"Auth"));
  EXPECT_EQ(Texts(*named), std::vector<std::string>({"127.0.0.3:3"}));
  EXPECT_FALSE(named->AddFromDirEntities(entities, u"Auth")) << "nothing new";
  EXPECT_FALSE(named->AddFromDirEntities(entities, u"Aut"));

  // A null name takes every service, b and c with c once; the texts are sorted because the first
  // copy shuffles.
  SmartPtr<ServerContext> all = new ServerContext;
  EXPECT_TRUE(all->AddFromDirEntities(entities, nullptr));
  std::vector<std::string> texts = Texts(*all);
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, std::vector<std::string>({"127.0.0.2:2", "127.0.0.3:3"}));
}

// Five bytes are too short for an address; of seven only the first six count, with port bytes 0x1F
// 0x90 giving 8080.
TEST(ServerContextTest, ShortNetAddressGivesNoAddress) {
  SmartPtr<DirEntity> entity = new DirEntity;
  const unsigned char five[5] = {0, 80, 10, 0, 0};
  entity->netAddress = new ByteBuffer(five, 5);
  EXPECT_FALSE(entity->GetAddress().IsValid());
  const unsigned char seven[7] = {0x1F, 0x90, 127, 0, 0, 1, 99};
  entity->netAddress = new ByteBuffer(seven, 7);
  EXPECT_EQ(entity->GetAddress().ToText(), "127.0.0.1:8080");
}

// Four threads add, fail and copy ports 1000 + (i + t) % 50, 50 distinct ports in all, so the list
// must end with exactly 50 entries, none repeated.
TEST(ServerContextTest, ConcurrentAddsCopiesAndFailuresKeepEachAddressOnce) {
  SmartPtr<ServerContext> context = new ServerContext;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([context, t] {
      for (int i = 0; i < 200; ++i) {
        SocketAddress address = Addr("127.0.0.1", 1000 + (i + t) % 50);
        context->AddAddress(address);
        context->NotifyFailed(address);
        std::list<SocketAddress> copy;
        context->CopyAddresses(copy);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<std::string> texts = Texts(*context);
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts.size(), 50u);
  EXPECT_EQ(std::unique(texts.begin(), texts.end()), texts.end());
}

}  // namespace
