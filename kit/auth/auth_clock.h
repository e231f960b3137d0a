// Wall-clock seconds since 1970 as the auth code compares them with the
// servers' times (certificate expiry, session use). Tests fix the value.
#pragma once
#include <cstdint>

namespace QAVAPI {

int32_t AuthTimeNow();
void SetAuthTimeForTest(int32_t seconds);
void ClearAuthTimeForTest();

}  // namespace QAVAPI
