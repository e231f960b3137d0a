/*
 * Tests intrusive reference counting: a RefCount object starts at count zero, SmartPtr adds and
 * drops references on assignment, and Release at count zero deletes. The ScopedLock tests check
 * that a guard leaves its CriticalSection as often as it entered, both at scope end and during
 * unwinding, by having another thread TryEnter the lock afterwards.
 */
#include "kit/ref_count.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "kit/lock.h"

namespace {
using namespace QAVAPI;

// Counts live Counted objects, so each test can check that nothing leaked or died early.
int g_alive = 0;

struct Counted : RefCount {
  Counted() { ++g_alive; }
  ~Counted() override { --g_alive; }
  SmartPtr<Counted> next;
};

TEST(RefCount, CountStartsAtZeroAndReleaseAtZeroDeletes) {
  g_alive = 0;
  auto* a = new Counted();
  EXPECT_EQ(a->RefCountForTest(), 0);
  a->Release();
  EXPECT_EQ(g_alive, 0) << "released at count 0: deleted";
}

TEST(SmartPtr, AssignmentRules) {
  g_alive = 0;
  {
    SmartPtr<Counted> p = new Counted();
    EXPECT_EQ(p->RefCountForTest(), 1);
    SmartPtr<Counted> q = p;
    EXPECT_EQ(p->RefCountForTest(), 2);
    // Assigning the object a pointer already holds keeps the count at 2, not 3 or 1.
    p = p.get();
    EXPECT_EQ(p->RefCountForTest(), 2) << "self-assignment keeps the count";
    p = q;
    EXPECT_EQ(p->RefCountForTest(), 2);
    q = nullptr;
    EXPECT_EQ(p->RefCountForTest(), 1);
    EXPECT_FALSE(q);
  }
  EXPECT_EQ(g_alive, 0);
}

TEST(SmartPtr, AssigningAnObjectOnlyTheOldOneKeepsAlive) {
  g_alive = 0;
  SmartPtr<Counted> p = new Counted();
  p->next = new Counted();
  // p was the only owner of the first object and the second is held by the first's `next`; the
  // second gains p's reference before the first is released, so one object is alive with count 1.
  p = p->next.get();
  EXPECT_EQ(g_alive, 1);
  EXPECT_EQ(p->RefCountForTest(), 1);
  p = nullptr;
  EXPECT_EQ(g_alive, 0);
}

TEST(ScopedLock, LeavesAsOftenAsItEntered) {
  struct Case {
    int releases;
    int reentries;
  } cases[] = {{0, 0}, {1, 0}, {1, 2}, {3, 0}, {0, 2}};
  for (const Case& c : cases) {
    CriticalSection lock;
    {
      ScopedLock guard(lock);
      // The guard's releases and re-entries vary; whatever they leave, scope exit must free the
      // lock fully.
      for (int i = 0; i < c.releases; ++i) guard.Release();
      for (int i = 0; i < c.reentries; ++i) guard.Enter();
    }
    // Fully left: another thread can take it.
    bool taken = false;
    std::thread([&] {
      taken = lock.TryEnter();
      if (taken) lock.Leave();
    }).join();
    EXPECT_TRUE(taken) << c.releases << "/" << c.reentries;
  }
}

TEST(ScopedLock, LeavesWhenAnExceptionUnwinds) {
  CriticalSection lock;
  try {
    ScopedLock guard(lock);
    guard.Enter();
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
  }
  bool taken = false;
  std::thread([&] {
    taken = lock.TryEnter();
    if (taken) lock.Leave();
  }).join();
  EXPECT_TRUE(taken);
}

}  // namespace
