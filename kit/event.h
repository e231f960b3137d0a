// The kit's event handle: a platform event owned by the object.
#pragma once
#include <cstdint>

#include "platform/event.h"

namespace QAVAPI {

class Event {
 public:
  Event(bool manualReset = false, bool initialState = false) : event_(manualReset, initialState) {}
  virtual ~Event() = default;

  void Set() { event_.Set(); }
  void Reset() { event_.Reset(); }
  bool Wait(uint32_t ms) { return event_.Wait(ms); }
  platform::Event& Handle() { return event_; }

 private:
  platform::Event event_;
};

}  // namespace QAVAPI
