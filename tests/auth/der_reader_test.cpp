/*
 * Pins down how DERReader reads INTEGERs, including where it departs from strict DER. Each table
 * row feeds its bytes to a fresh reader and reads up to four integers. Each integer is turned into
 * an int through its big-endian bytes. The test then compares the values, whether a read failed,
 * and the reader's ok() flag afterwards. Two further tests cover single-byte reads at the end of
 * the input and an integer whose length takes two bytes.
 */
#include "kit/auth/der_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using QAVAPI::BigInteger;
using QAVAPI::DERReader;

namespace {

// what labels the row in failure output, and expectSequence is passed as the reader's third
// constructor argument.
struct DerCase {
  const char* what;
  std::vector<unsigned char> bytes;
  bool expectSequence;
  // The integers read before the first failure, and whether a read failed.
  std::vector<int> values;
  bool failed;
  // Across the rows, running past the end clears ok(), as in "content past the end", while a
  // refused tag or length form fails the read but leaves ok() true.
  bool okAfter;
};

TEST(DERReader, Quirks) {
  const DerCase cases[] = {
      {"short sequence length", {0x30, 0x06, 0x02, 0x01, 0x05, 0x02, 0x01, 0x07}, true, {5, 7}, true, false},
      {"length form 0x81", {0x30, 0x81, 0x06, 0x02, 0x01, 0x05}, true, {5}, true, false},
      {"length form 0x82", {0x30, 0x82, 0x00, 0x06, 0x02, 0x01, 0x05}, true, {5}, true, false},
      {"zero length bytes are skipped", {0x30, 0x84, 0x00, 0x00, 0x00, 0x06, 0x02, 0x01, 0x05}, true, {5}, true, false},
      {"sequence length is never checked", {0x30, 0x7f, 0x02, 0x01, 0x05}, true, {5}, true, false},
      {"0x80 fails the length but reading goes on", {0x30, 0x80, 0x02, 0x01, 0x05}, true, {5}, true, false},
      {"three length bytes fail", {0x30, 0x83, 0x01, 0x02, 0x03, 0x02, 0x01, 0x05}, true, {}, true, true},
      {"a first byte other than SEQUENCE is lost", {0x05, 0x02, 0x01, 0x07}, true, {7}, true, false},
      {"an INTEGER first loses its tag", {0x02, 0x01, 0x05}, true, {}, true, true},
      {"no sequence expected", {0x02, 0x01, 0x05}, false, {5}, true, false},
      {"leading zero of a positive INTEGER", {0x02, 0x02, 0x00, 0x80}, false, {128}, true, false},
      {"the sign bit is ignored", {0x02, 0x01, 0xff}, false, {255}, true, false},
      {"many leading zeros", {0x02, 0x04, 0x00, 0x00, 0x00, 0x09}, false, {9}, true, false},
      {"INTEGER length 0x81", {0x02, 0x81, 0x01, 0x05}, false, {5}, true, false},
      {"INTEGER length 0x80 reads a byte", {0x02, 0x80, 0x01, 0x05}, false, {5}, true, false},
      {"INTEGER length 0x82", {0x02, 0x82, 0x00, 0x02, 0x01, 0x00}, false, {256}, true, false},
      {"INTEGER length 0x83 fails", {0x02, 0x83, 0x00, 0x00, 0x01, 0x05}, false, {}, true, true},
      {"content past the end", {0x02, 0x05, 0x01, 0x02}, false, {}, true, false},
      {"empty INTEGER mid-data", {0x02, 0x00, 0x02, 0x01, 0x05}, false, {0, 5}, true, false},
      {"empty INTEGER at the very end fails", {0x02, 0x01, 0x05, 0x02, 0x00}, false, {5}, true, true},
      {"wrong tag", {0x03, 0x01, 0x05}, false, {}, true, true},
      {"no data", {}, true, {}, true, false},
  };
  for (const DerCase& c : cases) {
    DERReader reader(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), c.expectSequence);
    std::vector<int> values;
    BigInteger v;
    bool failed = false;
    // Every row expects a failure, so each loop ends at its first refused read, well before the
    // fourth.
    for (int i = 0; i < 4; ++i) {
      if (!reader.ReadInteger(v)) {
        failed = true;
        break;
      }
      std::string bytes;
      v.toBytes(bytes);
      int value = 0;
      // Big-endian accumulation: bytes {0x01, 0x00} give 1*256 + 0 = 256, the value the "INTEGER
      // length 0x82" row expects.
      for (unsigned char b : bytes) value = value * 256 + b;
      values.push_back(value);
    }
    EXPECT_EQ(values, c.values) << c.what;
    EXPECT_EQ(failed, c.failed) << c.what;
    EXPECT_EQ(reader.ok(), c.okAfter) << c.what;
  }
}

// At the end of the data, PeekByte and ReadByte both return 0 and clear ok(), so even a peek marks
// the reader as failed.
TEST(DERReader, BytesAtTheEnd) {
  const unsigned char data[] = {0x30, 0x01};
  DERReader reader(data, sizeof(data), false);
  EXPECT_EQ(reader.PeekByte(), 0x30);
  EXPECT_EQ(reader.ReadByte(), 0x30);
  EXPECT_EQ(reader.ReadByte(), 0x01);
  EXPECT_TRUE(reader.ok());
  EXPECT_EQ(reader.PeekByte(), 0);
  EXPECT_FALSE(reader.ok());
  DERReader reader2(data, sizeof(data), false);
  reader2.ReadByte();
  reader2.ReadByte();
  EXPECT_EQ(reader2.ReadByte(), 0);
  EXPECT_FALSE(reader2.ok());
  // Once a read ran past the end, nothing more is read.
  const unsigned char more[] = {0x02, 0x01, 0x05};
  DERReader reader3(more, sizeof(more), false);
  BigInteger v;
  // Asking for 5 content bytes from a 3-byte buffer fails, and a well-formed INTEGER is refused
  // after it.
  EXPECT_FALSE(reader3.ReadIntegerBytes(5, v));
  EXPECT_FALSE(reader3.ReadInteger(v));
}

TEST(DERReader, IntegerOfAThousandBytes) {
  // 0x82 announces two length bytes, and 0x03e9 = 1001 covers the zero byte plus 1000 bytes of
  // 0xab. The zero is pushed separately because the literal is read as a C string that would end
  // at an embedded NUL. The zero is dropped, so numBytes is 1000, and the position reaches the end
  // of the data.
  std::string der = "\x02\x82\x03\xe9";
  der.push_back('\0');
  der.append(1000, '\xab');
  DERReader reader(der.data(), static_cast<uint32_t>(der.size()), false);
  BigInteger v;
  ASSERT_TRUE(reader.ReadInteger(v));
  EXPECT_EQ(v.numBytes(), 1000);
  EXPECT_EQ(reader.position(), der.size());
}

}  // namespace
