/*
 * Keeps a lock-guarded list of chat events, newest at its head, filled by mm_push_event and
 * drained by mm_deliver_events. Delivery detaches the whole list under the lock, reverses it and
 * runs the callbacks with the lock released. mm_events_open must run before any push or delivery;
 * mm_events_close deletes the lock and frees what is still queued.
 */
#include "matchmaker/events.h"

#include <cstdlib>
#include <cstring>

#include "matchmaker/library_state.h"
#include "matchmaker/trace.h"

namespace {

// The length of text cut to a field of size (terminator included).
size_t FieldLength(const char* text, size_t size) { return text ? strnlen(text, size - 1) : 0; }

void FreeEvents(mm_event* event) {
  while (event) {
    mm_event* next = event->next;
    std::free(event);
    event = next;
  }
}

}  // namespace

void mm_push_event(uint32_t type, const char* name, const char* text) {
  size_t textLength = FieldLength(text, kEventTextSize);
  // One block holds the record and then its text, so a 5-character line takes sizeof(mm_event)
  // plus 6 bytes.
  mm_event* event = static_cast<mm_event*>(std::malloc(sizeof(mm_event) + textLength + 1));
  if (!event) return;
  event->next = nullptr;
  event->type = type;
  size_t nameLength = FieldLength(name, sizeof event->name);
  std::memcpy(event->name, name ? name : "", nameLength);
  // The rest of the name field is zeroed, so the name is always terminated; FieldLength keeps it
  // to at most 19 characters.
  std::memset(event->name + nameLength, 0, sizeof event->name - nameLength);
  std::memcpy(event->Text(), text ? text : "", textLength);
  event->Text()[textLength] = '\0';
  mm_state& state = mm_state_get();
  ScopedEventLock guard(state);
  // A guard that is not held means the event cannot be queued, so the copy is freed here.
  if (!guard.Held()) {
    std::free(event);
    return;
  }
  event->next = state.events;
  state.events = event;
}

void mm_deliver_events() {
  mm_state& state = mm_state_get();
  mm_event* oldestFirst = nullptr;
  {
    ScopedEventLock guard(state);
    if (!guard.Held()) return;
    mm_event* event = state.events;
    state.events = nullptr;
    // Reverses the detached list: pushes of A, B, C leave C→B→A, which becomes A→B→C.
    while (event) {
      mm_event* next = event->next;
      event->next = oldestFirst;
      oldestFirst = event;
      event = next;
    }
  }
  while (oldestFirst) {
    mm_event* event = oldestFirst;
    oldestFirst = event->next;
    // A callback may stop the library: what is left then goes undelivered.
    if (state.active) {
      switch (event->type) {
        case MM_EVENT_JOINED:
          if (state.onMemberJoined) state.onMemberJoined(event->name);
          break;
        case MM_EVENT_LEFT:
          if (state.onMemberLeft) state.onMemberLeft(event->name);
          break;
        case MM_EVENT_CHAT:
          if (state.onChat) state.onChat(event->name, event->Text());
          break;
        case MM_EVENT_EMOTE:
          if (state.onEmote) state.onEmote(event->name, event->Text());
          break;
        default:
          mm_trace("MM: Error unknown event type %d.\n", static_cast<int>(event->type));
          break;
      }
    }
    std::free(event);
  }
}

void mm_events_open() {
  mm_state& state = mm_state_get();
  state.eventLock = new QAVAPI::CriticalSection();
  state.events = nullptr;
}

void mm_events_close() {
  mm_state& state = mm_state_get();
  if (!state.eventLock) return;
  mm_event* queued;
  {
    QAVAPI::ScopedLock guard(*state.eventLock);
    queued = state.events;
    state.events = nullptr;
  }
  // The queue is taken out under the lock before the lock is deleted; the events are freed
  // afterwards without it.
  delete state.eventLock;
  state.eventLock = nullptr;
  FreeEvents(queued);
}
