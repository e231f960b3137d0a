/*
 * Exercises AuthSession, the per-connection message cipher, against RefSession, a separate
 * implementation of the peer, and then the CryptTransform wrapper. Outgoing buffers are built by
 * Framed with a little-endian length prefix of the connection's width and handed to Encrypt.
 * Incoming ones have that prefix removed by Unframed before Decrypt, as the session receives them.
 * Modes 1 and 2 encipher with a Blowfish copy keyed by kKey, and mode 1 also numbers messages in
 * each direction, while modes 0 and 3 pass buffers through. Several tests check that a refused
 * call leaves the buffer, the sequence counters or the buffer object as they were.
 */
#include "kit/auth/auth_session.h"

#include <gtest/gtest.h>

#include <string>

#include "kit/auth/auth_clock.h"
#include "kit/auth/crypt_transform.h"
#include "tests/crypto_support/ref_blowfish.h"
#include "tests/crypto_support/ref_session.h"

using namespace QAVAPI;
using qavtest::RefSession;
using namespace std::string_literals;

namespace {

// Shared by the sessions and the RefSession peers so both sides use one key. Its eight bytes lie
// inside the five to fifty-six bytes Blowfish accepts.
const std::string kKey = "sessionB";

// Copies the string's bytes, embedded zeros included, into a new buffer, so tests can build binary
// messages from string literals.
SmartPtr<ByteBuffer> Buf(const std::string& bytes) {
  return new ByteBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

std::string Str(const SmartPtr<ByteBuffer>& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer->data()), buffer->length());
}

// A plain outgoing message: length prefix of the given width, then body.
std::string Framed(const std::string& body, int width) {
  std::string out(static_cast<size_t>(width), '\0');
  out += body;
  // The prefix counts itself, because out.size() already includes the width zero bytes: a 5-byte
  // body with width 2 gives a size of 7 and the prefix bytes 07 00, low byte first.
  for (int i = 0; i < width; ++i) out[static_cast<size_t>(i)] = static_cast<char>(out.size() >> (8 * i));
  return out;
}

// Each session gets its own cipher keyed with kKey. The default id 0x1234 and width 2 match the
// RefSession peers most tests build.
SmartPtr<AuthSession> Session(int mode, uint16_t id = 0x1234, uint8_t width = 2) {
  Blowfish cipher;
  cipher.SetKey(kKey);
  return new AuthSession(mode, id, cipher, width);
}

// The received message without its length prefix, as Decrypt gets it.
std::string Unframed(const std::string& wire, int width) { return wire.substr(static_cast<size_t>(width)); }

TEST(AuthSession, RoundTripsAgainstAnIndependentPeer) {
  // Covers both enciphering modes with a two- and a four-byte prefix. Each pass uses a fresh
  // session and peer so their sequence numbers start together.
  for (int mode : {1, 2}) {
    for (uint8_t width : {2, 4}) {
      SmartPtr<AuthSession> session = Session(mode, 0x1234, width);
      RefSession server(mode, 0x1234, kKey, width);
      for (int i = 1; i <= 3; ++i) {
        std::string body = "\x05\x0c\x00\x07\x00message "s + std::to_string(i);
        SmartPtr<ByteBuffer> out = Buf(Framed(body, width));
        ASSERT_EQ(session->Encrypt(out), QS_Success);
        std::string wire = Str(out);
        // In either mode, the byte just after the length prefix is 12, the header of the
        // enciphered form.
        EXPECT_EQ(static_cast<uint8_t>(wire[width]), 12);
        auto opened = server.Open(wire);
        ASSERT_TRUE(opened) << "mode " << mode << " message " << i;
        EXPECT_EQ(*opened, body);

        std::string reply = "\x05\x0c\x00\x08\x00reply "s + std::to_string(i);
        // Seal produces a complete framed message, so the prefix is cut off before Decrypt, which
        // must restore exactly the plaintext the peer sealed.
        SmartPtr<ByteBuffer> in = Buf(Unframed(server.Seal(reply), width));
        ASSERT_EQ(session->Decrypt(in), QS_Success);
        EXPECT_EQ(Str(in), reply);
      }
      // Three messages go each way: mode 1 counts them, while mode 2 keeps both counters at zero.
      EXPECT_EQ(session->outSequence(), mode == 1 ? 3 : 0);
      EXPECT_EQ(session->inSequence(), mode == 1 ? 3 : 0);
    }
  }
}

TEST(AuthSession, ModeOneCarriesIdAndSequenceNumbers) {
  SmartPtr<AuthSession> session = Session(1, 0xBEEF, 2);
  for (uint16_t expected = 1; expected <= 2; ++expected) {
    SmartPtr<ByteBuffer> out = Buf(Framed("\x03\x01\x02hi", 2));
    ASSERT_EQ(session->Encrypt(out), QS_Success);
    std::string wire = Str(out);
    // The rewritten prefix covers the whole new message, header and ciphertext included.
    EXPECT_EQ(static_cast<size_t>(static_cast<uint8_t>(wire[0]) | static_cast<uint8_t>(wire[1]) << 8), wire.size());
    // After the two prefix bytes come the header 12 and the session id low byte first, so 0xBEEF
    // gives EF BE. The ciphertext starts at offset 5.
    EXPECT_EQ(wire.substr(2, 3), std::string("\x0c\xef\xbe", 3));
    auto plain = qavtest::RefBlowfishDecrypt(kKey, wire.substr(5));
    ASSERT_TRUE(plain);
    // The deciphered plaintext starts with the outgoing sequence number, low byte first: 1 for the
    // first message, 2 for the second.
    EXPECT_EQ(plain->substr(0, 2), std::string(1, static_cast<char>(expected)) + std::string(1, '\0'));
    EXPECT_EQ(plain->substr(2), "\x03\x01\x02hi");
  }
}

TEST(AuthSession, HeaderForms) {
  struct Case {
    uint8_t form;
    std::string plain;
  } cases[] = {{12, "\x05\x01\x00\x02\x00" "body"s}, {2, "\x05\x01\x00\x02\x00" "body"s}, {4, "\x03\x01\x02" "body"s},
               {6, "\x05\x01\x00\x02\x00" "body"s}, {8, "\x07\x01\x02" "body"s}};
  // Each form the peer can seal must decrypt to the listed plaintext in both modes. The expected
  // first byte is 3 for form 4, 7 for form 8 and 5 for the others.
  for (int mode : {1, 2}) {
    SmartPtr<AuthSession> session = Session(mode);
    RefSession server(mode, 0x1234, kKey, 2);
    for (const Case& c : cases) {
      SmartPtr<ByteBuffer> in = Buf(Unframed(server.Seal(c.plain, c.form), 2));
      ASSERT_EQ(session->Decrypt(in), QS_Success) << "form " << int(c.form);
      EXPECT_EQ(Str(in), c.plain) << "form " << int(c.form) << " gives header " << int(c.plain[0]);
    }
  }
}

TEST(AuthSession, DecryptFailures) {
  RefSession server(1, 0x1234, kKey, 2);
  SmartPtr<AuthSession> session = Session(1);

  // A message sealed by a peer with id 0x9999 is refused before the sequence check, which the
  // unchanged count of 0 confirms.
  SmartPtr<ByteBuffer> wrongId = Buf(Unframed(RefSession(1, 0x9999, kKey, 2).Seal("\x05xy"), 2));
  EXPECT_EQ(session->Decrypt(wrongId), QS_AuthSession_DecryptSessionIdMismatch);
  EXPECT_EQ(session->inSequence(), 0) << "a wrong id leaves the count";

  std::string first = Unframed(server.Seal("\x05one"), 2);
  SmartPtr<ByteBuffer> in = Buf(first);
  ASSERT_EQ(session->Decrypt(in), QS_Success);
  SmartPtr<ByteBuffer> replay = Buf(first);
  // The replay carries sequence 1 again, which no longer matches the number the session expects
  // next.
  EXPECT_EQ(session->Decrypt(replay), QS_AuthSession_DecryptInvalidSequenceNum);
  EXPECT_EQ(Str(replay), first) << "a refused message is left as it was";
  EXPECT_EQ(session->inSequence(), 2) << "the sequence check has already counted";

  // Inputs shorter than three bytes, the header plus the two-byte id, cannot be unpacked, and
  // neither can a null buffer.
  for (const std::string& tooShort : {std::string("\x0c"), std::string("\x0c\x34"), std::string()}) {
    SmartPtr<ByteBuffer> m = Buf(tooShort);
    EXPECT_EQ(session->Decrypt(m), QS_AuthSession_DecryptUnpackFailure) << tooShort.size();
  }
  SmartPtr<ByteBuffer> none;
  EXPECT_EQ(session->Decrypt(none), QS_AuthSession_DecryptUnpackFailure);

  // The header 12 and id 0x1234 are accepted here, so the failure comes from the cipher: seven
  // bytes are not a whole block, and the next case has no ciphertext at all.
  SmartPtr<ByteBuffer> misaligned = Buf(std::string("\x0c\x34\x12", 3) + "1234567");
  EXPECT_EQ(session->Decrypt(misaligned), QS_AuthSession_DecryptFailure);
  SmartPtr<ByteBuffer> empty = Buf(std::string("\x0c\x34\x12", 3));
  EXPECT_EQ(session->Decrypt(empty), QS_AuthSession_DecryptFailure);

  // A plaintext without room for its sequence number.
  SmartPtr<ByteBuffer> badLen = Buf(std::string("\x0c\x34\x12", 3) + qavtest::RefBlowfishEncrypt(kKey, "x"));
  // One byte of plaintext leaves no room for the two-byte sequence number, and Decrypt reports
  // this with its own code, separate from a cipher failure.
  EXPECT_EQ(session->Decrypt(badLen), QS_AuthSession_DecryptBadLen);
}

TEST(AuthSession, PlainMessagesAreRefusedOnAnEncryptedSession) {
  for (int mode : {1, 2}) {
    SmartPtr<AuthSession> session = Session(mode);
    // None of these headers may be taken as an unenciphered message while the session encrypts, in
    // either mode, and the buffer must come back unchanged.
    for (uint8_t header : {3, 5, 7, 0, 1, 13, 255}) {
      std::string plain = std::string(1, static_cast<char>(header)) + "\x0c\x00\x07\x00injected"s;
      SmartPtr<ByteBuffer> m = Buf(plain);
      EXPECT_EQ(session->Decrypt(m), QS_AuthSession_DecryptUnpackFailure) << "mode " << mode << " header " << int(header);
      EXPECT_EQ(Str(m), plain);
    }
  }
}

TEST(AuthSession, TheServersPlainSessionUnknownAnswerPassesOnStoredSessionsOnly) {
  // The answer is exactly ten bytes; the nine-byte prefix of it below is refused.
  std::string answer("\x01\x00\x00\x00\x0f\x00\x00\x00\x00\x00", 10);
  SmartPtr<AuthSession> stored = Session(1);
  SmartPtr<ByteBuffer> m = Buf(answer);
  // A mode-1 session passes the answer through untouched.
  EXPECT_EQ(stored->Decrypt(m), QS_Success);
  EXPECT_EQ(Str(m), answer);
  SmartPtr<ByteBuffer> shortOne = Buf(answer.substr(0, 9));
  EXPECT_EQ(stored->Decrypt(shortOne), QS_AuthSession_DecryptUnpackFailure);
  // Mode-2 sessions are never stored: the answer can only be an injection.
  SmartPtr<AuthSession> lasting = Session(2);
  SmartPtr<ByteBuffer> injected = Buf(answer);
  EXPECT_EQ(lasting->Decrypt(injected), QS_AuthSession_DecryptUnpackFailure);
  EXPECT_EQ(Str(injected), answer);
}

TEST(AuthSession, ModesZeroAndThreePassMessages) {
  // Modes 0 and 3 leave both directions alone: Encrypt and Decrypt succeed, and the caller's
  // pointer still refers to the same buffer object.
  for (int mode : {0, 3}) {
    SmartPtr<AuthSession> session = Session(mode);
    SmartPtr<ByteBuffer> out = Buf(Framed("\x05plain", 2));
    SmartPtr<ByteBuffer> before = out;
    EXPECT_EQ(session->Encrypt(out), QS_Success);
    EXPECT_EQ(out.get(), before.get());
    SmartPtr<ByteBuffer> in = Buf("\x05plain");
    before = in;
    EXPECT_EQ(session->Decrypt(in), QS_Success);
    EXPECT_EQ(in.get(), before.get());
  }
}

TEST(AuthSession, EncryptFailures) {
  Blowfish unkeyed;
  // A cipher that was never keyed makes Encrypt fail, and the caller keeps its original buffer
  // object.
  SmartPtr<AuthSession> noKey = new AuthSession(2, 0, unkeyed, 2);
  SmartPtr<ByteBuffer> out = Buf(Framed("\x05x", 2));
  SmartPtr<ByteBuffer> before = out;
  EXPECT_EQ(noKey->Encrypt(out), QS_AuthSession_EncryptFailure);
  EXPECT_EQ(out.get(), before.get());

  // Too long for the connection's prefix once enciphered: refused before
  // the sequence number moves, so the next message still lines up.
  SmartPtr<AuthSession> narrow = Session(1, 0x1234, 1);
  SmartPtr<ByteBuffer> big = Buf(Framed("\x03" + std::string(120, 'b'), 1));
  EXPECT_EQ(narrow->Encrypt(big), QS_AuthSession_EncryptFailure);
  EXPECT_EQ(narrow->outSequence(), 0);
  SmartPtr<ByteBuffer> small = Buf(Framed("\x03small", 1));
  ASSERT_EQ(narrow->Encrypt(small), QS_Success);
  EXPECT_EQ(*RefSession(1, 0x1234, kKey, 1).Open(Str(small)), "\x03small");

  SmartPtr<AuthSession> wide = Session(2, 0, 4);
  // In mode 2 with a four-byte prefix, a body of 65535 bytes is the largest accepted; one byte
  // more is refused.
  SmartPtr<ByteBuffer> huge = Buf(Framed(std::string(65536, 'h'), 4));
  EXPECT_EQ(wide->Encrypt(huge), QS_AuthSession_EncryptFailure);
  SmartPtr<ByteBuffer> largest = Buf(Framed(std::string(65535, 'h'), 4));
  EXPECT_EQ(wide->Encrypt(largest), QS_Success);
  // One byte is shorter than the four-byte prefix the session expects to strip.
  SmartPtr<ByteBuffer> cut = Buf("\x05");
  EXPECT_EQ(wide->Encrypt(cut), QS_AuthSession_EncryptFailure);
}

TEST(AuthSession, LastUseFollowsEveryCall) {
  // The clock override is set before construction, so the constructor stamps 5000. Each later
  // Encrypt or Decrypt restamps with the current override.
  SetAuthTimeForTest(5000);
  SmartPtr<AuthSession> session = Session(0);
  EXPECT_EQ(session->lastUse(), 5000);
  SetAuthTimeForTest(5100);
  SmartPtr<ByteBuffer> m = Buf(Framed("\x05x", 2));
  session->Encrypt(m);
  EXPECT_EQ(session->lastUse(), 5100);
  SetAuthTimeForTest(5200);
  session->Decrypt(m);
  EXPECT_EQ(session->lastUse(), 5200);
  // Removes the override so later tests see the real clock.
  ClearAuthTimeForTest();
}

TEST(CryptTransform, RunsMessagesThroughTheSession) {
  SmartPtr<AuthSession> session = Session(1);
  CryptTransform transform(session);
  RefSession server(1, 0x1234, kKey, 2);
  // Calls go through a MsgTransform reference, and Outgoing and Incoming must reach Encrypt and
  // Decrypt of the wrapped session.
  MsgTransform& hook = transform;
  SmartPtr<ByteBuffer> out = Buf(Framed("\x05out", 2));
  ASSERT_EQ(hook.Outgoing(out), QS_Success);
  EXPECT_EQ(*server.Open(Str(out)), "\x05out");
  SmartPtr<ByteBuffer> in = Buf(Unframed(server.Seal("\x05in"), 2));
  ASSERT_EQ(hook.Incoming(in), QS_Success);
  EXPECT_EQ(Str(in), "\x05in");
  EXPECT_EQ(transform.session().get(), session.get());

  // Without a session, the transform returns the session's own failure codes instead of passing
  // the message on.
  CryptTransform empty(nullptr);
  SmartPtr<ByteBuffer> m = Buf(Framed("\x05x", 2));
  EXPECT_EQ(empty.Outgoing(m), QS_AuthSession_EncryptFailure);
  EXPECT_EQ(empty.Incoming(m), QS_AuthSession_DecryptFailure);
}

}  // namespace
