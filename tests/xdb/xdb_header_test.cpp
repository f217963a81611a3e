/*
 * Checks the text header kept in block 0 of an xdb file: its exact lines and zero padding, the
 * statuses that damaged headers give on load, and the match between its charset line and the
 * process code page. Most tests flush the fixture's storage so that the file holds a complete
 * header, then read or edit block 0 directly in the file. To see an edit, a test has to release
 * the storage and load a new one on the same file, because the live object keeps its own state.
 */
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "base/charset.h"
#include "xdb_fixture.h"

namespace {

// The prefix, 16 upper-case hex digits and the terminator take 19 bytes of the 24. An id of 42
// gives 0x000000000000002A.
std::string ChainIdText(uint64_t id) {
  char text[24];
  snprintf(text, sizeof(text), "0x%016" PRIX64, id);
  return text;
}

// Restores the process code page and the CHARSET setting after a test.
class ScopedCodePage {
 public:
  ScopedCodePage(uint64_t code_page, const char* charset) {
    SetProcessCodePage(code_page);
    ProcessCharsetName = BmStr::FromText(charset);
  }
  // Tests open this scope in its own braces, so the former code page is back before a later load
  // is expected to report a mismatch.
  ~ScopedCodePage() {
    SetProcessCodePage(saved_page_);
    ProcessCharsetName = saved_name_;
  }

 private:
  // These initializers run before the constructor's body, so they still read the old globals.
  // Assigning them in the body after SetProcessCodePage would save the new values.
  uint64_t saved_page_ = ProcessCodePage;
  BmStr saved_name_ = ProcessCharsetName;
};

}  // namespace

class XdbHeaderTest : public XdbFileTest {
 protected:
  // The header ends at the first zero byte. In a block without one, find gives npos and the whole
  // block is returned.
  std::string HeaderText() const {
    std::string block = ReadRaw(0, kB);
    return block.substr(0, block.find('\0'));
  }
  // Rewrites block 0 with an edited header text.
  void ReplaceInHeader(const std::string& from, const std::string& to) const {
    std::string text = HeaderText();
    size_t at = text.find(from);
    // A fatal failure leaves just this helper: the caller goes on with block 0 unedited.
    ASSERT_NE(std::string::npos, at) << from;
    text.replace(at, from.size(), to);
    // Padding back to a full block wipes leftovers of a longer text and keeps the write inside
    // block 0.
    text.resize(kB, '\0');
    WriteRaw(0, text);
  }
};

TEST_F(XdbHeaderTest, HeaderLinesInTheirOrder) {
  ASSERT_OK(storage_->FlushAll());
  std::string expected = "FORMAT: XMDB\nVERSION: 3\nCHARSET: utf-8\nBLOCK-SIZE: 4096\n";
  expected += "BLOCKS-NUM: " + std::to_string(storage_->block_table.count) + "\n";
  expected += std::string("FORM: ") + kFormUrl + "\nRECORDS-NUM: 0\n";
  expected += "DM-BID: " + ChainIdText(storage_->data_map_id) + "\n";
  expected += "FR-BID: " + ChainIdText(storage_->free_list_id) + "\n";
  expected += "NS-BID: " + ChainIdText(storage_->names_id) + "\n";
  expected += "NS2-BID: " + ChainIdText(storage_->names_copy_id) + "\n";
  expected += "IND-BID: " + ChainIdText(storage_->index_directory_id) + "\n\n";
  EXPECT_EQ(expected, HeaderText());
  EXPECT_EQ(std::string(kB - expected.size(), '\0'),
            ReadRaw(expected.size(), kB - expected.size()));
  EXPECT_EQ(0, storage_->header_dirty);
  // The five chains exist, none at block 0.
  for (uint64_t id : {storage_->data_map_id, storage_->free_list_id, storage_->names_id,
                      storage_->names_copy_id, storage_->index_directory_id}) {
    EXPECT_GE(XdbChainFirstBlock(id), 1u);
  }
}

TEST_F(XdbHeaderTest, DamagedHeadersFailToLoad) {
  struct Case {
    const char* from;
    const char* to;
    int status;
  };
  // The statuses follow the kind of damage. A missing RECORDS-NUM line gives 4, while a missing
  // blank line at the end gives 13. The BLOCKS-NUM case puts a digit in front, so a count of 7
  // becomes 17 and no longer fits the file's size.
  const Case cases[] = {
      {"VERSION: 3", "VERSION: 2", 13},
      {"FORMAT: XMDB", "FORMAT: XMDC", 13},
      {"BLOCK-SIZE: 4096", "BLOCK-SIZE: 1536", 3},
      {"BLOCK-SIZE: 4096", "BLOCK-SIZE: 65536", 3},
      {"BLOCK-SIZE: 4096", "BLOCK-SIZE: 4k", 13},
      {"BLOCK-SIZE: 4096", "BLOCK-SIZE: 2048", 3},  // BLOCKS-NUM * B no longer the size
      {"BLOCKS-NUM: ", "BLOCKS-NUM: 1", 3},
      {"orders.xml", "order.xml", 3},
      {"RECORDS-NUM: 0\n", "", 4},
      {"DM-BID: 0x", "DM-BID: 0xZ", 13},
      {"\n\n", "\n", 13},
  };
  ASSERT_OK(storage_->FlushAll());
  std::string good = ReadRaw(0, kB);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    // Each case starts from the good block, so that edits don't add up.
    WriteRaw(0, good);
    ReplaceInHeader(c.from, c.to);
    storage_->Release();
    storage_ = NewStorage();
    EXPECT_EQ(c.status, storage_->Load());
    EXPECT_EQ(nullptr, storage_->file);
  }
  // The restored header must load again, which ties the failures above to the edits and shows that
  // the failed loads left the rest of the file usable.
  WriteRaw(0, good);
  storage_->Release();
  storage_ = NewStorage();
  ASSERT_OK(storage_->Load());
}

TEST_F(XdbHeaderTest, FileSizeOffByOneByteFails) {
  ASSERT_OK(storage_->FlushAll());
  // This is the exact size that the header promises. With a count of 8 and blocks of 4096 bytes it
  // is 32768, and the test tries 32769 and then 32767.
  uint64_t size = storage_->block_table.count * kB;
  WriteRaw(size, std::string(1, '\0'));
  storage_->Release();
  storage_ = NewStorage();
  EXPECT_EQ(3, storage_->Load());
  ASSERT_EQ(0, truncate(path_.c_str(), static_cast<off_t>(size - 1)));
  // The same object loads a second time, so a failed load must leave it fit for another try.
  EXPECT_EQ(3, storage_->Load());
}

TEST_F(XdbHeaderTest, CharsetMustAgreeOnUtf8) {
  {
    ScopedCodePage cp1251(1251, "");
    ASSERT_OK(storage_->FlushAll());
    EXPECT_NE(std::string::npos, HeaderText().find("CHARSET: windows-1251\n"));
    ASSERT_OK(Reopen());
  }
  storage_->Release();
  storage_ = NewStorage();
  EXPECT_EQ(8, storage_->Load());
  EXPECT_STREQ("Charset mismatch", GetLastRaisedMessageForTest());

  // A code page without a known name writes no line: still not UTF-8.
  {
    ScopedCodePage cp1252(1252, "");
    ASSERT_OK(storage_->CreateNewFile());
    ASSERT_OK(storage_->FlushAll());
    EXPECT_EQ(std::string::npos, HeaderText().find("CHARSET"));
    ASSERT_OK(Reopen());
  }
  storage_->Release();
  storage_ = NewStorage();
  EXPECT_EQ(8, storage_->Load());
}

TEST_F(XdbHeaderTest, CharsetSettingInUpperCaseReopens) {
  {
    ScopedCodePage utf8(65001, "UTF-8");
    ASSERT_OK(storage_->FlushAll());
    // The setting was given in upper case, yet the line is written in lower case.
    EXPECT_NE(std::string::npos, HeaderText().find("CHARSET: utf-8\n"));
    ASSERT_OK(Reopen());
    // A file that holds the name as the setting gave it opens too.
    ReplaceInHeader("CHARSET: utf-8", "CHARSET: UTF-8");
    ASSERT_OK(Reopen());
  }
  ScopedCodePage cp1251(1251, "");
  storage_->Release();
  storage_ = NewStorage();
  EXPECT_EQ(8, storage_->Load());
}

TEST_F(XdbHeaderTest, HeaderPastTheReadLimitIsRefusedBeforeWriting) {
  ASSERT_OK(storage_->FlushAll());
  std::string before = ReadRaw(0, kB);
  // The URL has 14 + 1900 + 4 = 1918 characters. The other lines take about 230 bytes more, which
  // passes the limit of 2048.
  std::string long_url = std::string("x-local://app/") + std::string(1900, 'f') + ".xml";
  ASSERT_OK(storage_->form_url.Parse(long_url.c_str(), BmUrl::Empty()));
  storage_->header_dirty = 1;
  EXPECT_EQ(3, storage_->WriteHeader());
  // A refused write keeps the dirty mark, so the header still counts as unwritten.
  EXPECT_EQ(1, storage_->header_dirty);
  EXPECT_EQ(before, ReadRaw(0, kB));
  // Just within the limit it is written and read back.
  std::string text = HeaderText();
  // What the other lines leave of 2048 bytes. If they take 230, room is 1818 and the URL gets 1800
  // letters between its 14-character start and 4-character end.
  uint64_t room = 2048 - (text.size() - std::string(kFormUrl).size());
  std::string fitting = std::string("x-local://app/") + std::string(room - 18, 'f') + ".xml";
  ASSERT_EQ(room, fitting.size());
  ASSERT_OK(storage_->form_url.Parse(fitting.c_str(), BmUrl::Empty()));
  ASSERT_OK(storage_->WriteHeader());
  XdbStorage* reader = NewStorage();
  // The reader needs the same form URL as the header, since a different one fails with 3.
  ASSERT_OK(reader->form_url.Parse(fitting.c_str(), BmUrl::Empty()));
  EXPECT_OK(reader->Load());
  reader->Release();
}
