/*
 * Drives the stream base class through small fakes. PieceSource hands out its data piece by piece,
 * counts raw reads and can end with a chosen status, while RecordingSink keeps every write and can
 * start failing after a given number of them. Reads answer 0 on success and 7 at the end of data;
 * other statuses, such as 19 from a source or 6 from a sink, have to come through unchanged. The
 * write helpers instead leave their result in the stream's status field, so a chain of them is
 * checked once at the end.
 */
#include "base/t_file.h"

#include <gtest/gtest.h>

#include <string>

#include "base/bm_block.h"
#include "base/t_read_buf_file.h"
#include "support/alloc_fault.h"
#include "support/test_streams.h"
#include "text_bytes.h"

namespace {

TEST(TFileTest, ReadServesPushedBackBytesFirst) {
  PieceSource source({"xyz"});
  char buf[16] = {};
  // The odd starting value shows that even a read of zero bytes sets the count.
  uint64_t count = 99;
  ASSERT_EQ(source.Read(buf, 0, &count), 0);  // touches nothing
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(source.raw_reads, 0);

  ASSERT_EQ(source.PushBack("abc", 3), 0);
  ASSERT_EQ(source.Read(buf, 10, &count), 0);
  EXPECT_EQ(std::string(buf, count), "abc");  // only the pushed-back bytes
  EXPECT_EQ(source.raw_reads, 0);
  ASSERT_EQ(source.Read(buf, 10, &count), 0);
  EXPECT_EQ(std::string(buf, count), "xyz");

  // The most recent push-back comes out first.
  ASSERT_EQ(source.PushBack("b", 1), 0);
  // Pushing back "b" and then "a" makes the stream read "ab": each push-back goes in front of the
  // earlier ones.
  ASSERT_EQ(source.PushBack("a", 1), 0);
  ASSERT_EQ(source.Read(buf, 1, &count), 0);
  EXPECT_EQ(buf[0], 'a');
  ASSERT_EQ(source.Read(buf, 1, &count), 0);
  EXPECT_EQ(buf[0], 'b');
  EXPECT_EQ(source.Read(buf, 1, &count), 7);
}

// The failed push-back must add neither of its two bytes and keep the "a" already waiting, so the
// rest reads "az".
TEST(TFileTest, PushBackThatCannotGrowLeavesTheStreamAlone) {
  PieceSource source({"z"});
  ASSERT_EQ(source.PushBack("a", 1), 0);
  {
    ScopedAllocFault fail;
    EXPECT_EQ(source.PushBack("bc", 2), 5);
  }
  EXPECT_EQ(source.Rest(), "az");
}

TEST(TFileTest, ReadExactCollectsAcrossPiecesAndReportsAShortStream) {
  PieceSource source({"ab", "c", "de"});
  char buf[8] = {};
  // Four bytes take "ab", "c" and half of "de"; the next request for three finds only the "e" and
  // then the end.
  ASSERT_EQ(source.ReadExact(buf, 4), 0);
  EXPECT_EQ(std::string(buf, 4), "abcd");
  EXPECT_EQ(source.ReadExact(buf, 3), 7);
  EXPECT_EQ(buf[0], 'e');  // what arrived stays in the buffer
}

// Reaching the end is no error for Skip, unlike ReadExact, but a real failure of the source is
// still returned.
TEST(TFileTest, SkipStopsQuietlyAtTheEnd) {
  PieceSource short_source({"0123456789"});
  EXPECT_EQ(short_source.Skip(100), 0);
  PieceSource long_source({std::string(70000, 'a') + "tail"});
  ASSERT_EQ(long_source.Skip(70000), 0);
  EXPECT_EQ(long_source.Rest(), "tail");
  PieceSource failing({"ab"}, 19);
  EXPECT_EQ(failing.Skip(10), 19);
}

// A line ends at LF, and one CR directly before it is dropped, even when the two arrive in
// different pieces; of two CRs the first stays. A final LF does not start another empty line, so
// "\n" gives one line and then 7.
TEST(TFileTest, ReadLine) {
  struct Case {
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {{"abc\r\ndef"}, {"abc", "def"}},
      {{"\n"}, {""}},
      {{"a\r\r\n"}, {"a\r"}},
      {{"ab", "c\r", "\nd"}, {"abc", "d"}},
      {{"x\r"}, {"x"}},  // a CR before the end of data is dropped as well
      {{"\r\n\n"}, {"", ""}},
      {{std::string(3000, 'q') + "\nz"}, {std::string(3000, 'q'), "z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pieces[0]);
    PieceSource source(c.pieces);
    BmStr line;
    for (const std::string& expected : c.lines) {
      ASSERT_EQ(source.ReadLine(&line), 0);
      EXPECT_EQ(Bytes(line), expected);
    }
    EXPECT_EQ(source.ReadLine(&line), 7);
  }
}

TEST(TFileTest, ReadLineLeavesTheRestInTheStream) {
  PieceSource source({"one\ntwo\nthree"});
  BmStr line;
  ASSERT_EQ(source.ReadLine(&line), 0);
  // Whatever ReadLine takes in beyond the line feed has to be readable again afterwards.
  EXPECT_EQ(source.Rest(), "two\nthree");
}

// The zero byte ends the string and is consumed. Without one the call answers 7 at the end of data
// but still delivers what it collected, here "cd".
TEST(TFileTest, ReadZStrAndFixedWidthNumbers) {
  PieceSource text({std::string("ab\0cd", 5)});
  BmStr s;
  ASSERT_EQ(text.ReadZStr(&s), 0);
  EXPECT_EQ(Bytes(s), "ab");
  EXPECT_EQ(text.ReadZStr(&s), 7);
  EXPECT_EQ(Bytes(s), "cd");

  // The lengths are passed explicitly because the data contains zero bytes. The second number has
  // its top bit set, which would expose a sign extension while the bytes are joined.
  PieceSource numbers(
      {std::string("\x01\x02\x03\x04", 4), std::string("\x80\0\0\0\0\0\x01\x02", 8)});
  uint64_t v = 0;
  ASSERT_EQ(numbers.ReadUInt32LE(&v), 0);
  EXPECT_EQ(v, 0x04030201u);
  ASSERT_EQ(ReadUInt64BE(&numbers, &v), 0);
  EXPECT_EQ(v, 0x8000000000000102u);
  EXPECT_EQ(numbers.ReadUInt32LE(&v), 7);
}

TEST(TFileTest, ReadAllToStr) {
  PieceSource chunked({"ab", "cd"});  // no size: read in pieces
  BmStr s = BmStr::FromText("old");
  ASSERT_EQ(chunked.ReadAllToStr(&s, true), 0);
  EXPECT_EQ(Bytes(s), "abcd");

  TReadBufFile sized("hello", 5);
  ASSERT_EQ(sized.ReadAllToStr(&s, true), 0);
  EXPECT_EQ(Bytes(s), "hello");

  // The failure replaces the earlier "hello" with the bytes that arrived before it.
  PieceSource failing({"ab"}, 19);
  EXPECT_EQ(failing.ReadAllToStr(&s, false), 19);
  EXPECT_EQ(Bytes(s), "ab");
}

TEST(TFileTest, ReadAllToTakesTheShortestRoad) {
  // Memory-backed source: one write from its own buffer.
  TReadBufFile memory("abcdef", 6);
  RecordingSink sink;
  ASSERT_EQ(memory.ReadAllTo(&sink), 0);
  EXPECT_EQ(sink.writes, std::vector<uint64_t>{6});
  EXPECT_EQ(sink.data, "abcdef");

  // Known size into a block: read straight into its buffer.
  class SizedSource : public PieceSource {
   public:
    using PieceSource::PieceSource;
    // Announces 5 bytes whatever the pieces hold, so a source built with only "ab" breaks its
    // promise.
    int GetStreamSize(uint64_t* size) override {
      *size = 5;
      return 0;
    }
  };
  BmBlock block;
  uint64_t count = 0;
  // A byte already in the block shows that the data is appended: 1 + 5 bytes here, and 6 + 5 = 11
  // after the short source, although only 2 of its bytes came.
  ASSERT_EQ(block.Write("<", 1, &count), 0);
  SizedSource sized({"ab", "cde"});
  ASSERT_EQ(sized.ReadAllTo(&block), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block.data), block.size), "<abcde");
  SizedSource too_short({"ab"});
  EXPECT_EQ(too_short.ReadAllTo(&block), 7);
  EXPECT_EQ(block.size, 11u);  // the block keeps the announced size

  // A counter answers "BmBlock", so a sized source reads into its buffer.
  BmCounterFile counter;
  SizedSource counted({"abcde"});
  ASSERT_EQ(counted.ReadAllTo(&counter), 0);
  EXPECT_EQ(counter.size, 5u);

  // Unknown size: chunks until the end; a sink failure stops it.
  PieceSource unsized({"ab", "cd"});
  RecordingSink chunks;
  ASSERT_EQ(unsized.ReadAllTo(&chunks), 0);
  EXPECT_EQ(chunks.data, "abcd");
  PieceSource more({"ab", "cd"});
  RecordingSink full;
  // The sink takes the first chunk and refuses the second; its 6 is both returned and kept in its
  // status.
  full.fail_after = 1;
  EXPECT_EQ(more.ReadAllTo(&full), 6);
  EXPECT_EQ(full.status, 6);
}

TEST(TFileTest, WriteHelpersRecordTheStatus) {
  RecordingSink sink;
  sink.WriteDecimal(0)
      ->WriteCrLf()
      ->WriteDecimal(18446744073709551615u)
      ->WriteDecimal16(65535)
      ->WriteCStr("|");
  sink.WriteEscaped("a\tb\"c\\d\r\n");
  EXPECT_EQ(sink.data, "0\r\n1844674407370955161565535|a\\tb\\\"c\\\\d\\r\\n");
  EXPECT_EQ(sink.status, 0);

  RecordingSink escaped;
  escaped.WriteEscaped("a\tb");
  // Each output byte is a write of its own: the tab turns into a backslash and a "t", so three
  // characters make four writes.
  EXPECT_EQ(escaped.writes, (std::vector<uint64_t>{1, 1, 1, 1}));

  RecordingSink number;
  ASSERT_EQ(number.WriteUInt64BE(0x0102030405060708u), 0);
  TReadBufFile back(number.data.data(), number.data.size());
  uint64_t v = 0;
  ASSERT_EQ(ReadUInt64BE(&back, &v), 0);
  EXPECT_EQ(v, 0x0102030405060708u);

  RecordingSink full;
  full.fail_after = 0;
  full.WriteCStr("x");
  EXPECT_EQ(full.status, 6);

  DateTime date;
  date.year = 2024;
  date.month = 2;
  date.day = 29;
  date.hour = 23;
  date.minute = 59;
  date.second = 58;
  RecordingSink dated;
  dated.WriteDateTime(date);
  // Seven bytes: the year high byte first (2024 = 0x07e8), then month, day, hour, minute and
  // second in one byte each, such as 29 = 0x1d.
  EXPECT_EQ(dated.data, std::string("\x07\xe8\x02\x1d\x17\x3b\x3a", 7));
  RecordingSink cut;
  cut.fail_after = 2;
  cut.WriteDateTime(date);
  EXPECT_EQ(cut.writes.size(), 2u);  // stops at the failing write
  EXPECT_EQ(cut.status, 6);
}

}  // namespace
