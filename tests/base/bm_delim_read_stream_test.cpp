/*
 * Checks a reader that passes on an inner stream up to a delimiter. The source hands out its data
 * in chosen pieces, which puts the delimiter across read borders. Drain collects what the reader
 * delivers, and the rest of the inner stream then shows whether the delimiter was consumed. Status
 * 7 ends the reading both at the delimiter and at the end of the data, so found() has to tell the
 * two apart.
 */
#include "base/bm_delim_read_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_streams.h"

namespace {

// Everything the reader delivers, with the status that ended it.
std::string Drain(TFile* reader, int* end_status) {
  std::string out;
  char buf[64];
  uint64_t got = 0;
  // Bytes that came with a nonzero status would be dropped here, so the reader must deliver its
  // last data with status 0 and report the end on a later call.
  int status;
  while ((status = reader->Read(buf, sizeof buf, &got)) == 0) out.append(buf, got);
  *end_status = status;
  return out;
}

TEST(BmDelimReadStreamTest, StopsAtTheDelimiter) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    const char* delimiter;
    bool consume;
    const char* delivered;
    const char* inner_rest;
  };
  // In "overlapping" the data is "xaaab". A match tried at the first "a" fails on its third
  // character, and the search must resume one byte later, which delivers "xa".
  const Case cases[] = {
      {"left in place", {"xy--bz"}, "--b", false, "xy", "--bz"},
      {"consumed", {"xy--bz"}, "--b", true, "xy", "z"},
      {"split over reads", {"xy-", "-bz"}, "--b", false, "xy", "--bz"},
      {"split and consumed", {"xy-", "-bz"}, "--b", true, "xy", "z"},
      {"at the start", {"--bz"}, "--b", true, "", "z"},
      {"not met", {"abc", "def"}, "--b", true, "abcdef", ""},
      {"false start", {"ab-", "-x--b"}, "--b", true, "ab--x", ""},
      // A candidate that fails may hide the real start a byte later.
      {"overlapping", {"xaa", "ab"}, "aab", true, "xa", ""},
      {"overlapping boundary", {"a\r\n\r", "\n--b!"}, "\r\n--b", true, "a\r\n", "!"},
      {"only the first", {"1--b2--b3"}, "--b", true, "1", "2--b3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PieceSource inner(c.pieces);
    auto* reader = new BmDelimReadStream(&inner, BmStr::FromText(c.delimiter), c.consume);
    int end = 0;
    EXPECT_EQ(Drain(reader, &end), c.delivered);
    EXPECT_EQ(end, 7);
    // Only the "not met" row delivers "abcdef". Another row without a delimiter would need this
    // condition changed.
    EXPECT_EQ(reader->found(), std::string(c.delivered) != "abcdef");
    reader->Release();
    EXPECT_EQ(inner.Rest(), c.inner_rest);
  }
}

TEST(BmDelimReadStreamTest, DataEndingInsideAPartialDelimiterIsDelivered) {
  const std::vector<std::vector<std::string>> inputs = {
      {"abc\r\n-"},          // the piece ends the data
      {"abc\r", "\n-"},      // the read-ahead meets the end
      {"abc\r", "\n", "-"},  // the end comes after a second piece
  };
  // The held-back "\r\n-" matches three of the delimiter's five characters. It is plain data once
  // the input ends, even with consuming switched on.
  for (const auto& pieces : inputs) {
    SCOPED_TRACE(pieces.size());
    PieceSource inner(pieces);
    auto* reader = new BmDelimReadStream(&inner, BmStr::FromText("\r\n--b"), true);
    int end = 0;
    EXPECT_EQ(Drain(reader, &end), "abc\r\n-");
    EXPECT_EQ(end, 7);
    reader->Release();
  }
}

TEST(BmDelimReadStreamTest, PassesOnAFailureOfTheInnerStream) {
  PieceSource inner({"abc"}, 19);
  auto* reader = new BmDelimReadStream(&inner, BmStr::FromText("--"), true);
  int end = 0;
  EXPECT_EQ(Drain(reader, &end), "abc");
  EXPECT_EQ(end, 19);
  reader->Release();
}

TEST(BmDelimReadStreamTest, SkipPastDelimiter) {
  PieceSource found({std::string(40000, 'a') + "--b", "rest"});
  ASSERT_EQ(SkipPastDelimiter(&found, BmStr::FromText("--b")), 0);
  EXPECT_EQ(found.Rest(), "rest");
  PieceSource missing({"no delimiter"});
  // A missing delimiter also returns 0 and uses up the source, so the status does not tell whether
  // it was met.
  ASSERT_EQ(SkipPastDelimiter(&missing, BmStr::FromText("--b")), 0);
  EXPECT_EQ(missing.Rest(), "");
}

}  // namespace
