// The built-in verifier public key (DER), the default unless the setting
// QAV_VERIFIER_KEY names a file that holds another.
#pragma once

namespace QAVAPI {

extern const unsigned char kBuiltinVerifierKey[814];

}  // namespace QAVAPI
