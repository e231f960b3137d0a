/*
 * Copies the wire text unit by unit into an owned string.
 */
#include "kit/dir_entity_view.h"

namespace QAVAPI {

std::u16string DirWireText::ToString() const {
  std::u16string out(count, u'\0');
  for (uint32_t i = 0; i < count; ++i) out[i] = At(i);
  return out;
}

}  // namespace QAVAPI
