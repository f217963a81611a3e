// The memory readers and writers, the caches and the bounded reader.
#include <gtest/gtest.h>

#include <string>

#include "base/t_cache_reader.h"
#include "base/t_cache_writer.h"
#include "base/t_fixed_reader.h"
#include "base/t_null_file.h"
#include "base/t_read_buf_file.h"
#include "base/t_write_buf_file.h"
#include "support/test_streams.h"

namespace {

// Collects bytes until a read returns a non-zero status, whether that is the end or an error, so
// callers compare content only. The piece must not exceed the 64 bytes of the buffer.
std::string ReadInPieces(TFile* stream, uint64_t piece = 7) {
  std::string out;
  char buf[64];
  uint64_t got = 0;
  while (stream->Read(buf, piece, &got) == 0) out.append(buf, got);
  return out;
}

TEST(TReadBufFileTest, ReadsPushesBackAndPositions) {
  TReadBufFile empty("", 0);
  char buf[16];
  // Starts at 9 so that the 0 checked below must have been written by the failing read.
  uint64_t count = 9;
  EXPECT_EQ(empty.ReadRaw(buf, 1, &count), 7);
  EXPECT_EQ(count, 0u);

  TReadBufFile reader("0123456789", 10);
  ASSERT_EQ(reader.Read(buf, 5, &count), 0);
  // Five bytes were delivered, so pushing back six is refused and moves nothing, and pushing back
  // five returns the position to 0.
  EXPECT_EQ(reader.PushBack("xxxxxx", 6), 3);  // more than was delivered
  ASSERT_EQ(reader.PushBack("?????", 5), 0);   // the bytes are not looked at
  uint64_t size = 0;
  ASSERT_EQ(reader.GetStreamSize(&size), 0);
  EXPECT_EQ(size, 10u);
  ASSERT_EQ(reader.SetPosition(8), 0);
  const uint8_t* direct = nullptr;
  // The direct buffer covers only the unread rest, here from offset 8, and looking at it consumes
  // nothing: the read that follows still gets "89".
  ASSERT_TRUE(reader.GetDirectBuffer(&direct, &size));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(direct), size), "89");
  EXPECT_EQ(ReadInPieces(&reader), "89");
  // A position past the end is accepted; it is the next read that reports 7.
  ASSERT_EQ(reader.SetPosition(100), 0);
  EXPECT_EQ(reader.ReadRaw(buf, 1, &count), 7);
  EXPECT_EQ(reader.Write("a", 1, &count), 3);

  // Attaching new memory also starts again at its beginning, whatever the old position was.
  reader.Attach("new", 3);
  EXPECT_EQ(ReadInPieces(&reader), "new");
}

TEST(TWriteBufFileTest, StoresWhatFits) {
  char buffer[8];
  TWriteBufFile writer(buffer, sizeof buffer);
  uint64_t count = 0;
  // A write that does not fit stores what it can and still fails: status 7 comes with a count of
  // 8, so the count matters even on failure.
  EXPECT_EQ(writer.Write("0123456789", 10, &count), 7);
  EXPECT_EQ(count, 8u);
  EXPECT_EQ(std::string(buffer, 8), "01234567");
  EXPECT_EQ(writer.Write("x", 1, &count), 7);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(writer.used(), 8u);
  char one;
  EXPECT_EQ(writer.ReadRaw(&one, 1, &count), 3);

  // Filling the buffer exactly is a success; only a byte too many gives 7.
  TWriteBufFile exact(buffer, 3);
  EXPECT_EQ(exact.Write("abc", 3, &count), 0);
}

TEST(TCacheWriterTest, DeliversFullChunksAndTheRestOnClose) {
  const std::string data(20000, 'w');
  RecordingSink sink;
  auto* writer = new TCacheWriter(&sink);
  uint64_t count = 0;
  ASSERT_EQ(writer->Write(data.data(), data.size(), &count), 0);
  EXPECT_EQ(count, 20000u);
  ASSERT_EQ(writer->Close(), 0);
  // 20000 bytes make one full chunk of 16384 during the write and a rest of 3616 that goes out on
  // Close.
  EXPECT_EQ(sink.writes, (std::vector<uint64_t>{16384, 3616}));
  EXPECT_EQ(sink.data, data);
  EXPECT_EQ(sink.closes, 1);

  RecordingSink dropped;
  auto* unclosed = new TCacheWriter(&dropped);
  ASSERT_EQ(unclosed->Write(data.data(), data.size(), &count), 0);
  unclosed->Release();  // the cached rest is lost
  EXPECT_EQ(dropped.writes, std::vector<uint64_t>{16384});

  // A full cache waits for more bytes or a flush.
  RecordingSink flushed;
  auto* exact = new TCacheWriter(&flushed);
  ASSERT_EQ(exact->Write(data.data(), 16384, &count), 0);
  EXPECT_TRUE(flushed.writes.empty());
  ASSERT_EQ(exact->FlushOutput(), 0);
  EXPECT_EQ(flushed.writes, std::vector<uint64_t>{16384});
  EXPECT_EQ(flushed.flushes, 1);
  ASSERT_EQ(exact->Close(), 0);
  EXPECT_EQ(flushed.writes.size(), 1u);  // nothing left to write
}

TEST(TCacheWriterTest, AFailedFinalWriteStillClosesTheInnerStream) {
  RecordingSink sink;
  sink.fail_after = 0;
  auto* writer = new TCacheWriter(&sink);
  uint64_t count = 0;
  // The three bytes only reach the cache, so this write succeeds although the sink accepts
  // nothing; the failure first shows up in Close.
  ASSERT_EQ(writer->Write("abc", 3, &count), 0);
  EXPECT_EQ(writer->Close(), 6);
  EXPECT_EQ(sink.status, 6);
  EXPECT_EQ(sink.closes, 1);
}

TEST(TCacheReaderTest, ServesFromTheCacheAndBypassesItForLargeReads) {
  const std::string data(40000, 'r');
  PieceSource source({data});
  auto* reader = new TCacheReader(&source);
  char small[10];
  uint64_t count = 0;
  ASSERT_EQ(reader->Read(small, 10, &count), 0);
  EXPECT_EQ(source.raw_reads, 1);                    // one refill of 16384
  // The read of 10 bytes left exactly 10 free places at the front of the cache, which this
  // push-back fills.
  ASSERT_EQ(reader->PushBack("0123456789", 10), 0);  // fits in the cache
  ASSERT_EQ(reader->PushBack("AB", 2), 0);           // the cache is full: the stream's buffer
  // Three bytes are asked for but two arrive: the stream's own buffer is served first, and one
  // read does not go on into the cache.
  ASSERT_EQ(reader->Read(small, 3, &count), 0);
  EXPECT_EQ(std::string(small, count), "AB");

  std::string big(20000, 0);
  // The cache again holds 16384 bytes, starting with the ten pushed back. The read returns those
  // alone and does not top them up from the source to reach 20000.
  ASSERT_EQ(reader->Read(big.data(), big.size(), &count), 0);
  EXPECT_EQ(big.substr(0, 11), "0123456789r");
  EXPECT_EQ(count, 16384u);  // the whole cache first
  ASSERT_EQ(reader->Read(big.data(), big.size(), &count), 0);
  EXPECT_EQ(count, 20000u);  // empty cache: straight from the source
  // What is left after one refill and one direct read is 40000 - 16384 - 20000 = 3616 bytes.
  EXPECT_EQ(ReadInPieces(reader, 64).size(), 40000u - 16384 - 20000);
  reader->Release();
}

TEST(TCacheReaderTest, PushBackBeyondTheCacheGoesToTheStreamBuffer) {
  PieceSource source({"abc"});
  auto* reader = new TCacheReader(&source);
  const std::string big(16384, 'p');
  ASSERT_EQ(reader->PushBack("x", 1), 0);
  ASSERT_EQ(reader->PushBack(big.data(), big.size()), 0);
  // The bytes pushed back last come out first: the large block, then "x", then the source's own
  // data.
  EXPECT_EQ(ReadInPieces(reader, 64), big + "x" + "abc");
  reader->Release();
}

TEST(TFixedReaderTest, StopsAtItsLimit) {
  PieceSource source({"0123456789"});
  auto* reader = new TFixedReader(&source, 3);
  uint64_t size = 0;
  ASSERT_TRUE(reader->IsSizeKnown(&size));
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(ReadInPieces(reader), "012");
  ASSERT_EQ(reader->PushBack("2", 1), 0);
  // The known size is what can still be read, so it falls from 3 to 0 and one pushed-back byte
  // makes it 1.
  ASSERT_TRUE(reader->IsSizeKnown(&size));
  EXPECT_EQ(size, 1u);
  reader->Release();
  // The pushed-back "2" stayed in the wrapper and went away with it; the source goes on after the
  // three bytes taken from it.
  EXPECT_EQ(source.Rest(), "3456789");
}

TEST(TFixedReaderTest, HandsOnTheInnerDirectBufferCutToTheLimit) {
  TReadBufFile memory("0123456789", 10);
  auto* reader = new TFixedReader(&memory, 4);
  const uint8_t* direct = nullptr;
  uint64_t length = 0;
  ASSERT_TRUE(reader->GetDirectBuffer(&direct, &length));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(direct), length), "0123");
  RecordingSink sink;
  // Asking for the direct buffer used up nothing, so all four bytes still reach the sink.
  ASSERT_EQ(reader->ReadAllTo(&sink), 0);
  EXPECT_EQ(sink.data, "0123");
  ASSERT_EQ(reader->PushBack("z", 1), 0);
  // A pushed-back byte now comes before the inner memory, so no single direct buffer could
  // describe what is read next.
  EXPECT_FALSE(reader->GetDirectBuffer(&direct, &length));
  reader->Release();
}

TEST(TNullFileTest, SwallowsEverything) {
  TNullFile* null_file = GetNullFile();
  uint64_t count = 0;
  EXPECT_EQ(null_file->Write("abc", 3, &count), 0);
  EXPECT_EQ(count, 3u);
  char c;
  EXPECT_EQ(null_file->ReadRaw(&c, 1, &count), 7);
  PieceSource body({"drained"});
  // This is how a body is drained: reading it all into the null file leaves the source empty and
  // keeps nothing.
  EXPECT_EQ(body.ReadAllTo(null_file), 0);
  EXPECT_EQ(body.Rest(), "");
}

}  // namespace
