/*
 * Checks how BmStr and BmWideStr own, resize, copy and convert their text. A BmStr carries a byte
 * length beside its buffer, so zero bytes are ordinary content, and it can be empty in two ways:
 * with no buffer or with a one-byte one. Several tests count requested buffer sizes or make
 * allocation fail, to pin when memory is taken and that a failed call changes nothing. The code
 * page is state of the whole process, so the test that leaves UTF-8 switches back at its end.
 */
#include "base/bm_str.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/bm_wide_str.h"
#include "support/alloc_fault.h"
#include "text_bytes.h"

namespace {

// Takes a byte count so that texts with zero bytes can be built. It uses EXPECT_EQ because
// ASSERT_EQ returns without a value and so does not compile in a function that returns one.
BmStr Make(const char* bytes, size_t n) {
  BmStr s;
  EXPECT_EQ(s.AssignBytes(bytes, n), 0);
  return s;
}

// Code that tests data for null can tell the two empty forms apart, so this pins which operation
// yields which. Length is 0 in both, and Text() hides the difference by giving "" for the null
// form.
TEST(BmStrTest, EmptyForms) {
  BmStr null_form;
  EXPECT_EQ(null_form.data, nullptr);
  EXPECT_STREQ(null_form.Text(), "");

  BmStr one_byte;
  one_byte.AssignText("");
  ASSERT_NE(one_byte.data, nullptr);
  EXPECT_EQ(one_byte.length, 0u);

  BmStr copy_of_one_byte(one_byte);  // keeps a one-byte buffer
  EXPECT_NE(copy_of_one_byte.data, nullptr);
  BmStr copy_of_null(null_form);
  EXPECT_EQ(copy_of_null.data, nullptr);

  EXPECT_EQ(BmStr::FromText("").data, nullptr);
  BmStr target = BmStr::FromText("abc");
  target.Assign(null_form);  // frees the target's buffer
  EXPECT_EQ(target.data, nullptr);
  EXPECT_EQ(target.length, 0u);

  // Conversion from wide text yields the one-byte form even for no characters, while FromText
  // above yields the null form.
  EXPECT_NE(BmStr::FromWide(u"").data, nullptr);
  EXPECT_EQ(BmWideStr().ToStr().data, nullptr);
}

TEST(BmStrTest, SetLengthKeepsLeadingBytes) {
  BmStr s = BmStr::FromText("abcdef");
  // Shrinking also writes the terminator at the new end. Length 0 still keeps a buffer for it, so
  // the result is not the null form.
  ASSERT_EQ(s.SetLength(3), 0);
  EXPECT_EQ(Bytes(s), "abc");
  EXPECT_EQ(s.data[3], 0);
  ASSERT_EQ(s.SetLength(0), 0);
  EXPECT_NE(s.data, nullptr);
  EXPECT_EQ(s.length, 0u);
}

// A text growing by appends past 4 KiB asks for power-of-two buffers, so a
// run of small appends reallocates a few times only; a length set at once
// (from empty, or more than doubling) and a shrink ask for the exact size.
TEST(BmStrTest, GrowingTextGetsRoomAhead) {
  BmStr s;
  // 5000 bytes and the terminator, asked for exactly because the string was empty.
  EXPECT_EQ(RequestedSizes([&] { ASSERT_EQ(s.SetLength(5000), 0); }), std::vector<size_t>{5001});
  memset(s.data, 'a', s.length);
  // One more byte needs 5002, which is rounded up to 8192.
  EXPECT_EQ(RequestedSizes([&] { ASSERT_EQ(s.SetLength(5001), 0); }), std::vector<size_t>{8192});
  s.data[5000] = 'b';
  // The loop outgrows the 8192-byte buffer when n reaches 8192, as the terminator then needs byte
  // 8193. The checks after it show that the bytes written earlier survived that move.
  for (uint64_t n = 5002; n < 9000; ++n) {
    ASSERT_EQ(s.SetLength(n), 0);
    s.data[n - 1] = 'b';
  }
  EXPECT_EQ(s.data[8999], 0);
  EXPECT_EQ(std::string(s.data, 5000), std::string(5000, 'a'));
  EXPECT_EQ(std::string(s.data + 5000, 3999), std::string(3999, 'b'));
  // 20000 is more than twice the current 8999, so the size is exact again.
  EXPECT_EQ(RequestedSizes([&] { ASSERT_EQ(s.SetLength(20000), 0); }), std::vector<size_t>{20001});
  EXPECT_EQ(RequestedSizes([&] { ASSERT_EQ(s.SetLength(100), 0); }), std::vector<size_t>{101});
  BmStr small = BmStr::FromText("abc");
  // A small append stays below the 4 KiB mark and gets no extra room.
  EXPECT_EQ(RequestedSizes([&] { ASSERT_EQ(small.SetLength(4), 0); }), std::vector<size_t>{5});
}

TEST(BmStrTest, CopiesAndConcatenationKeepEmbeddedZeros) {
  const std::string raw("a\0b", 3);
  BmStr a = Make(raw.data(), raw.size());
  BmStr copy(a);
  EXPECT_EQ(Bytes(copy), raw);
  BmStr empty;
  EXPECT_EQ(Bytes(StrConcat(a, empty)), raw);
  BmStr b = Make("\0c", 2);
  EXPECT_EQ(Bytes(StrConcat(a, b)), std::string("a\0b\0c", 5));
  EXPECT_EQ(Bytes(StrConcatText("x", b)), std::string("x\0c", 3));
  EXPECT_EQ(Bytes(StrConcatText("x", empty)), "x");
}

// The source lies inside the buffer being replaced, so the bytes must be moved or copied before
// that buffer is released or overwritten.
TEST(BmStrTest, AssignFromItsOwnBuffer) {
  BmStr s = BmStr::FromText("hello world");
  ASSERT_EQ(s.AssignBytes(s.data + 6, 5), 0);
  EXPECT_EQ(Bytes(s), "world");
  s = s;  // self-assignment is harmless
  EXPECT_EQ(Bytes(s), "world");
}

TEST(BmStrTest, FailedResizeLeavesTheStringUnchanged) {
  BmStr s = BmStr::FromText("keep");
  {
    ScopedAllocFault fault;
    EXPECT_EQ(s.SetLength(100), 5);
    EXPECT_EQ(s.AssignBytes("0123456789", 10), 5);
    // The old text survives here too, though this call's result is not looked at.
    s.AssignText("another text");
    BmStr other = BmStr::FromText("x");  // constructors yield the null form
    EXPECT_EQ(other.data, nullptr);
  }
  EXPECT_EQ(Bytes(s), "keep");
}

TEST(BmStrTest, LengthsBeyondTheLargestBufferAreRefusedUnchanged) {
  BmStr s = BmStr::FromText("keep");
  // UINT64_MAX matters because adding one for the terminator would wrap to 0 and look like a tiny
  // request. The source "x" is far shorter than n, so the refusal has to come before any byte is
  // read.
  for (uint64_t n : {kMaxBufferBytes, uint64_t{1} << 40, UINT64_MAX}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(s.SetLength(n), 5);
    EXPECT_EQ(s.AssignBytes("x", n), 5);
    EXPECT_EQ(Bytes(s), "keep");
  }
  // A concatenation that long fails without reading or allocating: the
  // long side only claims its length.
  char byte = 'x';
  BmStr claimed;
  claimed.data = &byte;
  // Adding the 4 bytes of "keep", or the 2 of "ab", takes the sum past kMaxBufferBytes.
  claimed.length = kMaxBufferBytes - 1;
  EXPECT_EQ(StrConcat(claimed, s).data, nullptr);
  EXPECT_EQ(StrConcatText("ab", claimed).data, nullptr);
  // The pointer refers to a local variable, so it is taken out before the destructor could free
  // it.
  claimed.data = nullptr;
  claimed.length = 0;
}

// Kept at namespace scope so that the lambda below can count without a capture.
int gBoundRefusals = 0;

// A copy into an empty string takes its block on a shorter road than a
// resize; the thread's buffer bound holds there too.
TEST(BmStrTest, CopiesIntoEmptyStringsKeepTheThreadsBound) {
  gBoundRefusals = 0;
  // Built before the limit applies, since this text would be refused under it.
  const BmStr long_text = BmStr::FromText("a text longer than sixteen bytes");
  const BmStr short_text = BmStr::FromText("short");
  {
    ThreadBufferLimitScope scope(16, [] { return uint64_t{16}; }, [] { ++gBoundRefusals; });
    BmStr copy;
    copy.Assign(long_text);
    EXPECT_EQ(copy.data, nullptr);
    EXPECT_EQ(gBoundRefusals, 1);
    // The refused copy left the string usable, and "short" with its terminator fits in 16 bytes.
    copy.Assign(short_text);
    EXPECT_EQ(Bytes(copy), "short");
  }
  BmStr copy;
  copy.Assign(long_text);
  EXPECT_EQ(Bytes(copy), "a text longer than sixteen bytes");
}

TEST(BmStrTest, Utf8ModeConvertsSurrogatePairs) {
  SetProcessCodePage(65001);
  // The pair D83D DE00 is the one character U+1F600: 4 bytes in UTF-8 and 2 units again on the way
  // back.
  const char16_t smile[] = {0xD83D, 0xDE00, 0};
  BmStr s = BmStr::FromWide(smile);
  EXPECT_EQ(s.length, 4u);
  EXPECT_EQ(Bytes(s), "\xF0\x9F\x98\x80");
  BmWideStr wide(s);
  EXPECT_EQ(wide.Length(), 2u);
  EXPECT_EQ(std::u16string(wide.text), std::u16string(smile));
}

TEST(BmStrTest, SingleByteCodePageUsesItsDefaultCharacter) {
  SetProcessCodePage(1252);
  EXPECT_FALSE(Utf8Mode);
  // U+0100 has no place in code page 1252 and becomes '?', while the euro sign U+20AC is byte
  // 0x80. Only the euro sign survives the way back.
  const char16_t text[] = {u'A', 0x0100, 0x20AC, 0};
  BmStr s = BmStr::FromWide(text);
  EXPECT_EQ(Bytes(s), "A?\x80");
  BmWideStr back(s);
  EXPECT_EQ(std::u16string(back.text), (std::u16string{u'A', u'?', 0x20AC}));
  // Later tests in the same process expect UTF-8.
  SetProcessCodePage(65001);
}

TEST(BmStrTest, NarrowToWideTakesTheLengthNotTheTerminator) {
  BmStr s = Make("a\0b", 3);
  BmWideStr wide(s);
  EXPECT_EQ(wide.text[0], u'a');
  EXPECT_EQ(wide.text[1], 0);
  EXPECT_EQ(wide.text[2], u'b');
  BmWideStr copy;
  copy.Assign(wide);
  EXPECT_EQ(copy.Length(), 1u);  // the copy stops at the first zero unit
  // Assigning the null form drops the wide buffer as well.
  copy.AssignStr(BmStr());
  EXPECT_EQ(copy.text, nullptr);
}

}  // namespace
