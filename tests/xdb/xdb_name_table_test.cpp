/*
 * Checks how a name table is stored as a chain of blocks and read back. The first test takes a
 * table of the largest size through WriteNameTable and ReadNameTable, then adds one name too many.
 * The second puts hand-made bytes into a chain with WriteChain, so that ReadNameTable meets
 * streams the writer would not produce.
 */
#include <string>

#include "base/bm_block.h"
#include "xdb_fixture.h"

using XdbNameTableTest = XdbFileTest;

TEST_F(XdbNameTableTest, FullTableRoundTripsAndOneMoreIsRefused) {
  for (int i = 1; i <= 65534; ++i) {
    std::string name = "n" + std::to_string(i);
    ASSERT_EQ(static_cast<uint64_t>(i), storage_->names.InternText(name.c_str()));
  }
  uint64_t ns = 0;
  uint64_t ns2 = 0;
  ASSERT_OK(storage_->WriteNameTable(0, storage_->names, &ns));
  ASSERT_OK(storage_->WriteNameTable(0, storage_->names, &ns2));
  EXPECT_NE(XdbChainFirstBlock(ns), XdbChainFirstBlock(ns2));
  NameAtomTable back(70000);
  ASSERT_OK(storage_->ReadNameTable(ns, &back));
  // Atom 0 is taken before the first InternText, so 65534 names make a count of 65535.
  ASSERT_EQ(65535u, back.Count());
  for (uint64_t atom = 1; atom < 65535; atom += 997) {
    EXPECT_STREQ(("n" + std::to_string(atom)).c_str(), back.GetName(atom).Text());
  }
  // The sampling steps from 1 by 997 and ends at 64806, so the last atom needs its own check.
  EXPECT_STREQ("n65534", back.GetName(65534).Text());
  // The copy is the same stream in a chain of its own.
  BmBlock first;
  BmBlock copy;
  ASSERT_OK(storage_->ReadChain(ns, &first));
  ASSERT_OK(storage_->ReadChain(ns2, &copy));
  ASSERT_EQ(first.size, copy.size);
  EXPECT_EQ(0, memcmp(first.data, copy.data, first.size));
  storage_->names.InternText("one-more");
  uint64_t unchanged = ns;
  // The table in memory accepts the extra name; only the write refuses it, and the id of the
  // stored chain must stay as it was.
  EXPECT_EQ(3, storage_->WriteNameTable(ns, storage_->names, &unchanged));
  EXPECT_EQ(ns, unchanged);
}

TEST_F(XdbNameTableTest, DamagedStreamsAreRejected) {
  struct Case {
    const char* name;
    std::string bytes;
    int status;
  };
  using namespace std::string_literals;
  // A stream is a two-byte count, high byte first, then for each name a two-byte number, the text
  // and a zero. The s suffix keeps the embedded zeros in the string.
  const Case cases[] = {
      {"in order", "\0\2\0\1a\0\0\2b\0"s, 0},
      {"number out of sequence", "\0\2\0\1a\0\0\3b\0"s, 3},
      {"name stored twice", "\0\2\0\1a\0\0\2a\0"s, 3},
      {"empty name", "\0\1\0\1\0"s, 3},
      {"cut inside a name", "\0\2\0\1a\0\0\2b"s, 13},
      {"cut before a number", "\0\2\0\1a\0\0"s, 13},
      {"trailing bytes ignored", "\0\1\0\1a\0zz"s, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BmBlock stream;
    ASSERT_OK(stream.SetSize(c.bytes.size()));
    memcpy(stream.data, c.bytes.data(), c.bytes.size());
    bool moved = false;
    uint64_t id = 0;
    ASSERT_OK(storage_->WriteChain(0, stream, &moved, &id));
    // A new table per case keeps names of earlier cases from counting as duplicates.
    NameAtomTable table(16);
    EXPECT_EQ(c.status, storage_->ReadNameTable(id, &table));
  }
}
