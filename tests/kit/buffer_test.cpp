/*
 * Tests the byte serialisation classes. WriteBuffer builds a message with little-endian integers
 * and a leading length field of a chosen width that holds the total message length. ReadBuffer
 * reads the same encodings back and throws ReadBufferException on bad input. ByteBuffer holds the
 * finished bytes. Table-driven cases pin exact byte layouts, growth, length limits and failure
 * states. Of flattens a ByteBuffer into a vector for comparison.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/byte_buffer.h"
#include "kit/read_buffer.h"
#include "kit/write_buffer.h"

namespace {
using namespace QAVAPI;
using Bytes = std::vector<unsigned char>;

// A null buffer, which is what a failed message gives, compares as an empty vector.
Bytes Of(const SmartPtr<ByteBuffer>& b) {
  if (!b) return {};
  return Bytes(b->data(), b->data() + b->length());
}

TEST(WriteBuffer, ByteVectors) {
  // `field` is the width of the total-length field the writer reserves at the start, 0 for none.
  // For example, "short, field 2" gives 2 + 2 = 4 bytes, so the message is 04 00 then 34 12.
  struct Case {
    const char* name;
    unsigned char field;
    void (*write)(WriteBuffer&);
    Bytes expected;
  } cases[] = {
      {"short, field 2", 2, [](WriteBuffer& w) { w.AppendShort(0x1234); }, {0x04, 0x00, 0x34, 0x12}},
      {"field 0 is the body", 0, [](WriteBuffer& w) { w.AppendByte(7); w.AppendLong(0x01020304); },
       {0x07, 0x04, 0x03, 0x02, 0x01}},
      {"empty, field 4", 4, [](WriteBuffer&) {}, {0x04, 0x00, 0x00, 0x00}},
      {"string width 1", 0, [](WriteBuffer& w) { w.AppendString("abc", 1); }, {0x03, 'a', 'b', 'c'}},
      {"wide string width 2", 0, [](WriteBuffer& w) { w.AppendWString(u"abc", 2); },
       {0x03, 0x00, 'a', 0x00, 'b', 0x00, 'c', 0x00}},
      {"null buffer width 4", 0, [](WriteBuffer& w) { w.AppendBuffer(nullptr, 4); }, {0, 0, 0, 0}},
      {"bools", 0, [](WriteBuffer& w) { w.AppendBool(true); w.AppendBool(false); }, {1, 0}},
      {"field 1 total", 1, [](WriteBuffer& w) { w.AppendByte(9); }, {0x02, 0x09}},
      {"set short after items", 0, [](WriteBuffer& w) { w.AppendShort(0); w.AppendByte(5); w.SetShort(0, 0xBEEF); },
       {0xEF, 0xBE, 0x05}},
  };
  // One writer per case, built with that case's field width.
  for (const Case& c : cases) {
    WriteBuffer w(c.field);
    c.write(w);
    EXPECT_EQ(Of(w.ToByteBuffer()), c.expected) << c.name;
    // ToByteBuffer starts the next message at once, leaving only its length field reserved.
    EXPECT_EQ(w.Length(), c.field) << c.name << ": the next message has its field reserved";
  }
}

TEST(WriteBuffer, GrowthKeepsBytesAndDoubles) {
  WriteBuffer w(0);
  EXPECT_EQ(w.Capacity(), 0u);
  w.AppendByte(1);
  // The first byte allocates 32.
  EXPECT_EQ(w.Capacity(), 32u);
  std::string big(100, 'x');
  w.AppendBytes(big.data(), 100);
  // 101 bytes are needed, so capacity doubles 32 to 64 to 128, and the first byte survives the
  // copies.
  EXPECT_EQ(w.Capacity(), 128u);
  EXPECT_EQ(w.Length(), 101u);
  EXPECT_EQ(w.Data()[0], 1);
  EXPECT_EQ(w.Data()[100], 'x');
}

TEST(WriteBuffer, LengthsThatDoNotFitTheirFieldAreRefused) {
  WriteBuffer w(0);
  // 256 characters do not fit a 1-byte length, whose largest value is 255.
  EXPECT_FALSE(w.AppendString(std::string(256, 'a'), 1));
  EXPECT_TRUE(w.Failed());
  // A failed message yields a null buffer, and the failure state is cleared with it.
  EXPECT_EQ(w.ToByteBuffer().get(), nullptr);
  EXPECT_FALSE(w.Failed()) << "a new message starts clean";

  EXPECT_TRUE(w.AppendString(std::string(255, 'a'), 1));
  // 65536 units exceed a 2-byte length; this failure spoils the whole message, including the
  // 255-character string already appended.
  EXPECT_FALSE(w.AppendWString(std::u16string(65536, u'a'), 2));
  EXPECT_EQ(w.ToByteBuffer().get(), nullptr);

  WriteBuffer framed(2);
  std::string body(70000, 'b');
  framed.AppendBytes(body.data(), static_cast<uint32_t>(body.size()));
  // 70000 body bytes plus the 2-byte field give 70002, above 65535.
  EXPECT_EQ(framed.ToByteBuffer().get(), nullptr) << "total does not fit a 2-byte prefix";
}

TEST(WriteBuffer, OverflowAndImpossibleSizesFailCleanly) {
  WriteBuffer w(0);
  w.AppendByte(1);
  // 1 + 0xFFFFFFFF wraps to 0 in 32 bits, so the request is refused and the writer marked failed.
  EXPECT_FALSE(w.Reserve(0xFFFFFFFFu)) << "length + n wraps";
  EXPECT_TRUE(w.Failed());
  WriteBuffer sets(0);
  sets.AppendShort(1);
  // Two bytes are written; offset 1 + 3 bytes would end at 4.
  EXPECT_FALSE(sets.SetBytes(1, "abc", 3)) << "past the written length";
  // The offset plus 1 wraps, so it is refused as well.
  EXPECT_FALSE(sets.SetBytes(0xFFFFFFFFu, "a", 1));
}

TEST(ReadBuffer, ReadsWhatTheWriterWrote) {
  WriteBuffer w(0);
  w.AppendByte(0xFE);
  w.AppendBool(true);
  w.AppendShort(0xABCD);
  w.AppendLong(0x89ABCDEF);
  w.AppendString("hello", 2);
  w.AppendWString(u"h\u00E9", 4);
  // ByteBuffer built from text keeps the terminator, so three bytes go out with a 1-byte length.
  w.AppendBuffer(SmartPtr<ByteBuffer>(new ByteBuffer("xy")), 1);
  auto msg = w.ToByteBuffer();
  ReadBuffer r(msg->data(), msg->length());
  EXPECT_EQ(r.ReadByte(), 0xFE);
  EXPECT_TRUE(r.ReadBool());
  EXPECT_EQ(r.ReadShort(), 0xABCD);
  EXPECT_EQ(r.ReadLong(), 0x89ABCDEFu);
  std::string s;
  r.ReadString(s, 2);
  EXPECT_EQ(s, "hello");
  std::u16string ws;
  r.ReadWString(ws, 4);
  EXPECT_EQ(ws, u"h\u00E9");
  auto b = r.ReadByteBuffer(1);
  // Reads back x, y and the terminator.
  EXPECT_EQ(Of(b), (Bytes{'x', 'y', 0}));
  EXPECT_EQ(r.Remaining(), 0u);
}

TEST(ReadBuffer, SignedLengths) {
  struct Case {
    Bytes bytes;
    int width;
    int32_t length;
  } cases[] = {{{0x7F}, 1, 127}, {{0x80}, 1, -128}, {{0xFF}, 1, -1}, {{0xFF, 0x7F}, 2, 32767},
               {{0x00, 0x80}, 2, -32768}, {{0, 0, 0, 0x80}, 4, INT32_MIN}};
  // Lengths are signed and little-endian: 0x80 at width 1 is -128, and 00 80 at width 2 is -32768.
  for (const Case& c : cases) {
    ReadBuffer r(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
    EXPECT_EQ(r.ReadLength(c.width), c.length);
  }
  Bytes some{1, 2, 3};
  ReadBuffer r(some.data(), 3);
  // Width 3 gives 0 and reads nothing; Position stays 0.
  EXPECT_EQ(r.ReadLength(3), 0);
  EXPECT_EQ(r.Position(), 0u);
}

TEST(ReadBuffer, NegativeLengthThrowsEvenWithBytesBehind) {
  Bytes data(129, 'a');
  data[0] = 0x80;
  ReadBuffer r(data.data(), static_cast<uint32_t>(data.size()));
  std::string s = "old";
  // The length reads as -128; the 128 bytes behind it do not matter, it still throws.
  EXPECT_THROW(r.ReadString(s, 1), ReadBufferException);
  // The target string is cleared even though the read failed.
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(r.Position(), 1u) << "the length was consumed";
}

TEST(ReadBuffer, PastTheEndThrowsAndConsumesNothing) {
  Bytes data{1, 2, 3};
  ReadBuffer r(data.data(), 3);
  try {
    r.ReadLong();
    FAIL() << "no exception";
  } catch (const ReadBufferException& e) {
    // ReadLong needs 4 bytes and only 3 are there.
    EXPECT_STREQ(e.what(), "Attempt to read past end of buffer.");
  }
  EXPECT_EQ(r.Position(), 0u);
  // The failed read consumed nothing, so all 3 bytes are still readable.
  EXPECT_NO_THROW(r.ReadBytes(3));
  Bytes wide{0xFF, 0xFF, 0xFF, 0x7F, 'a', 0};
  ReadBuffer w(wide.data(), 6);
  std::u16string ws;
  // The unit count 0x7FFFFFFF times 2 bytes per unit does not fit 32 bits, so it throws instead of
  // wrapping.
  EXPECT_THROW(w.ReadWString(ws, 4), ReadBufferException) << "a unit count whose bytes overflow";
}

TEST(ByteBuffer, TextKeepsItsTerminator) {
  ByteBuffer text("abc");
  // "abc" counts its terminator, giving 4.
  EXPECT_EQ(text.length(), 4u);
  EXPECT_EQ(text.data()[3], 0);
  // A null text pointer yields an empty buffer, as does an explicit length of 0.
  ByteBuffer none(static_cast<const char*>(nullptr));
  EXPECT_EQ(none.length(), 0u);
  ByteBuffer empty("x", 0);
  EXPECT_EQ(empty.length(), 0u);
}

}  // namespace
