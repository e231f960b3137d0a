// One entity of a listing reply as it lies in the reply's bytes, for
// readers that keep only what they need instead of a DirEntity each. Every
// pointer points into the reply and is valid only while it lives.
#pragma once
#include <cstdint>
#include <string>

namespace QAVAPI {

// count little-endian UTF-16 units in place.
struct DirWireText {
  const unsigned char* units = nullptr;
  uint32_t count = 0;

  char16_t At(uint32_t i) const { return static_cast<char16_t>(units[2 * i] | (units[2 * i + 1] << 8)); }
  std::u16string ToString() const;
};

struct DirEntityView {
  uint8_t type = 0;
  DirWireText path;
  DirWireText name;
  DirWireText displayName;
  int32_t long100 = 0;
  int32_t long40 = 0;
  int32_t long80 = 0;
  int32_t long2000 = 0;
  bool visible = false;
  // The service address field, when the flags asked for one.
  bool hasNetAddress = false;
  const unsigned char* netAddress = nullptr;
  uint32_t netAddressLength = 0;
  // The data object fields, already checked: dataObjectCount objects in
  // dataObjectsLength bytes.
  uint16_t dataObjectCount = 0;
  const unsigned char* dataObjects = nullptr;
  uint32_t dataObjectsLength = 0;
};

// Takes the entities of a listing in order, each once it has been read whole.
class DirListingSink {
 public:
  // Each reply gives its flags and its count of entities before them.
  virtual void Expect(uint32_t flags, uint16_t count) = 0;
  virtual void Add(const DirEntityView& entity) = 0;

 protected:
  ~DirListingSink() = default;
};

}  // namespace QAVAPI
