/*
 * Checks XOR with a repeating key over a whole buffer and then over a stream, with the buffer
 * result serving as the expected value. The stream tests run XorStreamWithKey between an in-memory
 * source that limits the size of each read and a sink that collects the bytes. Distinct statuses
 * from source and sink show which outcomes end the copy quietly and which reach the caller.
 */
#include "util/key_xor.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

// Hands out its bytes in chunks of a fixed size, and can fail after a number
// of reads.
struct ChunkedSource {
  std::string bytes;
  size_t chunk;
  int fail_after = -1;
  size_t at = 0;
  int reads = 0;

  int Read(void* buffer, uint64_t n, uint64_t* count) {
    *count = 0;
    // Reads are counted only while fail_after is not negative. With 2, two reads go through and
    // the third returns 9.
    if (fail_after >= 0 && reads++ >= fail_after) return 9;
    if (at == bytes.size()) return 7;
    size_t take = std::min({chunk, static_cast<size_t>(n), bytes.size() - at});
    memcpy(buffer, bytes.data() + at, take);
    at += take;
    *count = take;
    return 0;
  }
};

struct StringSink {
  int status = 0;
  std::string bytes;
  int fail_status = 0;

  int Write(const void* data, uint64_t n, uint64_t* count) {
    if (fail_status != 0) {
      *count = 0;
      return fail_status;
    }
    bytes.append(static_cast<const char*>(data), n);
    *count = n;
    return 0;
  }
};

std::string Data(size_t n) {
  std::string s(n, '\0');
  // The step 37 is odd, so the values repeat only after 256 bytes and a misplaced key position
  // shows up.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 37 + 11);
  return s;
}

std::string XorWhole(const std::string& data, const BmStr& key) {
  std::string out(data.size(), '\0');
  XorBufferWithKey(data.data(), out.data(), data.size(), key);
  return out;
}

TEST(KeyXorTest, BufferXorRepeatsTheKeyAndIsItsOwnInverse) {
  BmStr key = BmStr::FromText("k\x01z");
  std::string out = XorWhole("abcdefg", key);
  EXPECT_EQ(out, std::string({'a' ^ 'k', 'b' ^ 1, 'c' ^ 'z', 'd' ^ 'k', 'e' ^ 1, 'f' ^ 'z', 'g' ^ 'k'}));
  EXPECT_EQ(XorWhole(out, key), "abcdefg");
  std::string in_place = "abc";
  XorBufferWithKey(in_place.data(), in_place.data(), 3, key);
  EXPECT_EQ(in_place, out.substr(0, 3));
}

// The key position runs on across reads, so a source that delivers fewer
// bytes than the key at a time gives the same output as one read.
TEST(KeyXorTest, StreamOutputDoesNotDependOnHowReadsAreChunked) {
  std::string data = Data(1000);
  for (size_t key_length : {1, 7, 128}) {
    BmStr key;
    // The key starts at the fourth pattern byte. Taken from the first, it would equal the start of
    // data and turn it into zeros.
    ASSERT_EQ(key.AssignBytes(Data(key_length + 3).data() + 3, key_length), 0);
    std::string expected = XorWhole(data, key);
    for (size_t chunk : {1, 3, 64, 200}) {
      SCOPED_TRACE(std::to_string(key_length) + " byte key, chunks of " + std::to_string(chunk));
      ChunkedSource source{data, chunk};
      StringSink sink;
      EXPECT_EQ(XorStreamWithKey(source, sink, key), 0);
      EXPECT_EQ(sink.bytes, expected);
    }
  }
}

TEST(KeyXorTest, StreamRefusesBadKeysAndPassesFailuresOn) {
  BmStr key = BmStr::FromText("key");
  {
    ChunkedSource source{"data", 4};
    StringSink sink;
    EXPECT_EQ(XorStreamWithKey(source, sink, BmStr()), 3);
    std::string long_key(129, 'k');
    EXPECT_EQ(XorStreamWithKey(source, sink, BmStr::FromText(long_key.c_str())), 3);
    // Both keys, empty and 129 bytes long, are refused before the first read, so no input is
    // consumed.
    EXPECT_EQ(source.at, 0u);
  }
  {
    ChunkedSource source{Data(10), 2, /*fail_after=*/2};
    StringSink sink;
    EXPECT_EQ(XorStreamWithKey(source, sink, key), 9);
    // Two reads of two bytes were already written when the third failed, and they stay in the
    // sink.
    EXPECT_EQ(sink.bytes, XorWhole(Data(4), key));
  }
  {
    ChunkedSource source{Data(10), 2};
    StringSink sink;
    sink.fail_status = 28;
    EXPECT_EQ(XorStreamWithKey(source, sink, key), 28);
    // The sink never sets its own status, so this 28 was stored by XorStreamWithKey.
    EXPECT_EQ(sink.status, 28);
  }
  {
    ChunkedSource source{"", 2};
    StringSink sink;
    // The first read returns 7, the source's end of data, which counts as success here.
    EXPECT_EQ(XorStreamWithKey(source, sink, key), 0);
    EXPECT_TRUE(sink.bytes.empty());
  }
}

}  // namespace
