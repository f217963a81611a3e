// The Range header of a file request against a file of 100 bytes.
#include <gtest/gtest.h>

#include "web/byte_range.h"

namespace {

// With 100 bytes the valid positions are 0 to 99, both ends included, so "bytes=-10" gives 90 to
// 99. A suffix longer than the file is cut to 0 to 99 yet still counts as a part. The 20-digit
// start does not fit in 64 bits and is treated like a malformed header, not as a start past the
// end.
TEST(ByteRangeTest, OneRangeIsAPartOthersTheWholeFileOr416) {
  struct Case {
    const char* header;
    ByteRangeKind kind;
    uint64_t first, last;
  } cases[] = {
      {"bytes=0-9", ByteRangeKind::kPart, 0, 9},
      {"bytes=90-", ByteRangeKind::kPart, 90, 99},
      {"bytes=90-500", ByteRangeKind::kPart, 90, 99},  // clipped at the end
      {"bytes=-10", ByteRangeKind::kPart, 90, 99},
      {"bytes=-500", ByteRangeKind::kPart, 0, 99},
      {"bytes=100-", ByteRangeKind::kUnsatisfiable, 0, 0},
      {"bytes=-0", ByteRangeKind::kUnsatisfiable, 0, 0},
      {nullptr, ByteRangeKind::kWhole, 0, 0},
      {"bytes=0-1,5-6", ByteRangeKind::kWhole, 0, 0},  // several: the whole file
      {"items=0-9", ByteRangeKind::kWhole, 0, 0},
      {"bytes=9-0", ByteRangeKind::kWhole, 0, 0},
      {"bytes=a-9", ByteRangeKind::kWhole, 0, 0},
      {"bytes=-", ByteRangeKind::kWhole, 0, 0},
      {"bytes=99999999999999999999-", ByteRangeKind::kWhole, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header != nullptr ? c.header : "(none)");
    uint64_t first = 0;
    uint64_t last = 0;
    EXPECT_EQ(ParseByteRange(c.header, 100, &first, &last), c.kind);
    // Positions are compared only for a part; the zeros in other rows are filler.
    if (c.kind == ByteRangeKind::kPart) {
      EXPECT_EQ(first, c.first);
      EXPECT_EQ(last, c.last);
    }
  }
}

}  // namespace
