// Chat events queued by the kit's threads for the game's callbacks.
#pragma once
#include <cstddef>
#include <cstdint>

enum mm_event_type : uint32_t {
  MM_EVENT_JOINED = 0,
  MM_EVENT_LEFT = 1,
  MM_EVENT_CHAT = 2,
  MM_EVENT_EMOTE = 3,
};

// The fields of an event: a name of 19 characters, a text of 1023.
constexpr size_t kEventNameSize = 20;
constexpr size_t kEventTextSize = 1024;

// One allocation per event: the record, then its text and terminator, so a
// short line costs only its own length.
struct mm_event {
  mm_event* next;  // the next older event
  uint32_t type;
  char name[kEventNameSize];

  const char* Text() const { return reinterpret_cast<const char*>(this + 1); }
  char* Text() { return reinterpret_cast<char*>(this + 1); }
};

// Producers (the kit's threads, or the game's): queues a copy of name and
// text, cut to the fields. Dropped when the library is not running.
void mm_push_event(uint32_t type, const char* name, const char* text);

// matchmaker_ping: takes every queued event under the lock and hands them
// to the callbacks after leaving it, oldest first.
void mm_deliver_events();

// Start-up and shutdown of the list and its lock. mm_events_close must run
// only once no producer can run any more; it frees what is still queued
// without delivering it.
void mm_events_open();
void mm_events_close();
