// New document ids over a real counter file, the remote request through a
// recording fake of the remote client, and the move of the older decimal
// object folders.
#include "storage/doc_id.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "base/number_text.h"
#include "catalog_fixture.h"
#include "storage/db_url_schemes.h"
#include "storage/lds_client_hooks.h"
#include "storage/object_doc_url.h"
#include "util/name_value_list.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a database "db" in a real folder with no counter file yet, so its ids come from
// ld_stat in that folder. Most tests plant a counter or a document file, ask for an id through
// NewId and compare the counter or the id's low byte. The others change a database's spec so that
// ids come from elsewhere, or open a database through Db to watch what opening does to its files.
class DocIdTest : public CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    registry_->dataDir = BmStr::FromText((dir_.path() / "data").c_str());
    RegisterUrlSchemes();
    registry_->ObtainDbSpec(BmStr::FromText("db"))->data = true;
    // SetCounter opens its stream in this folder, and a stream does not create folders.
    fs::create_directories(folder());
  }
  // The remote test installs a client hook, which must not outlive it.
  void TearDown() override {
    GetLdsClientHooks() = LdsClientHooks();
    CatalogTest::TearDown();
  }
  fs::path folder() const { return dir_.path() / "data/db"; }
  std::string Counter() const { return dir_.ReadFile("data/db/ld_stat"); }
  void SetCounter(const std::string& text) { std::ofstream(folder() / "ld_stat") << text; }
  // A failed call is reported but does not stop the test; the id is then returned as the call left
  // it.
  static uint64_t NewId(const char* db = "db") {
    uint64_t id = 0;
    EXPECT_EQ(ObtainNewDocIdForDb(BmStr::FromText(db), &id), 0);
    return id;
  }
  // Spells an id the way the counter file holds it.
  static std::string Hex(uint64_t id) { return "0x" + TextOfStr(FormatHex64(id)); }
};

// Ids are handed out in blocks of 256. With no counter file the first id begins a block, so its
// low byte is 0, and the file afterwards holds the last id given out, not the next one.
TEST_F(DocIdTest, CounterFileBlocks) {
  const uint64_t first = NewId();
  EXPECT_EQ(first & 0xFF, 0u);
  EXPECT_EQ(Counter(), Hex(first));
  EXPECT_EQ(NewId(), first + 1);

  // 0x12FE is followed by 0x12FF, the last of its block. The id after that is not 0x1300: a
  // finished block leads to a new one begun elsewhere.
  SetCounter("0x00000000000012FE");
  EXPECT_EQ(NewId(), 0x12FFu);
  const uint64_t next_block = NewId();
  EXPECT_EQ(next_block & 0xFF, 0u);
  EXPECT_NE(next_block, 0x1300u);

  // The first two characters are not looked at; anything else starts anew.
  SetCounter("ab12");
  // After the two skipped characters "12" is read as hex, so the next id is 0x13.
  EXPECT_EQ(NewId(), 0x13u);
  for (const char* bad : {"0x", "0x12G4", ""}) {
    SetCounter(bad);
    EXPECT_EQ(NewId() & 0xFF, 0u) << bad;
  }
}

// An id is refused when a file already stands at its old-style path. 0x12FF is the last id of its
// block, so the search continues with a new block, whose first id has a low byte of 0.
TEST_F(DocIdTest, CandidateWithOldStyleFileIsSkipped) {
  SetCounter("0x00000000000012FE");
  BmUrl url;
  MakeOldStyleObjectUrl(&url, BmStr::FromText("db"), 0x12FF);
  BmStr path;
  ASSERT_OK(url.ToFilePath(&path));
  fs::create_directories(fs::path(TextOfStr(path)).parent_path());
  std::ofstream(TextOfStr(path)) << "<old/>";
  const uint64_t id = NewId();
  EXPECT_NE(id, 0x12FFu);
  EXPECT_EQ(id & 0xFF, 0u);
}

TEST_F(DocIdTest, CandidateWithNewStyleFileIsSkipped) {
  // A counter restored from an older copy must not hand out the id of a
  // document the file provider already stores, under any type.
  SetCounter("0x00000000000012FE");
  fs::create_directories(folder() / "obj/persons/00000000000012");
  // Folder 00000000000012 and file FF together spell 0x12FF, the id the counter would give next.
  std::ofstream(folder() / "obj/persons/00000000000012/FF.xml") << "<person/>";
  const uint64_t id = NewId();
  EXPECT_NE(id, 0x12FFu);
  EXPECT_EQ(id & 0xFF, 0u);
  // The counter follows the id actually handed out, not the skipped candidate.
  EXPECT_EQ(Counter(), Hex(id));
}

TEST_F(DocIdTest, OpeningADatabaseClearsStaleWriterFiles) {
  // What writers killed before this process left; younger files and other
  // names stay.
  fs::create_directories(folder() / "obj/persons/00000000000012");
  const fs::path stale = folder() / "obj/persons/00000000000012/FF.xml.00000000DEADBEEF.tmp";
  const fs::path counter = folder() / "ld_stat.0123456789ABCDEF.tmp";
  const fs::path young = folder() / "a.xml.0123456789ABCDEF.tmp";
  // Ends in .tmp like the others but lacks the sixteen hex digits before it, so it stays although
  // it is an hour old.
  const fs::path other = folder() / "notes.tmp";
  for (const fs::path& file : {stale, counter, young, other}) std::ofstream(file) << "half";
  const auto past = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const fs::path& file : {stale, counter, other}) fs::last_write_time(file, past);
  // A time in the future keeps this file newer than the process, however coarse the file system's
  // clock is.
  fs::last_write_time(young, fs::file_time_type::clock::now() + std::chrono::seconds(30));
  // Opening the database does the clearing, subfolders included, so the files must be in place
  // before this call.
  Db("db");
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_FALSE(fs::exists(counter));
  EXPECT_TRUE(fs::exists(young));
  EXPECT_TRUE(fs::exists(other));
}

TEST_F(DocIdTest, OwnStorageAndHookGetRandomIdsWithoutCounter) {
  XmDb* own = Db("own");
  registry_->ObtainDbSpec(BmStr::FromText("own"))->data = true;
  XmStorageProvider* marker = reinterpret_cast<XmStorageProvider*>(&own);  // never called
  own->ownStorage = marker;
  registry_->ObtainDbSpec(BmStr::FromText("hooked"))->hookDeclared = true;
  // One random id ends in 00 once in 256 times, so sixteen are drawn. That the counter was not
  // used is shown by the missing ld_stat files below.
  bool any_low_bits = false;
  for (int i = 0; i < 8; ++i) {
    any_low_bits |= (NewId("own") & 0xFF) != 0;
    any_low_bits |= (NewId("hooked") & 0xFF) != 0;
  }
  EXPECT_TRUE(any_low_bits);
  // The marker is no real provider, so it is taken out before the fixture shuts the database down.
  own->ownStorage = nullptr;
  EXPECT_FALSE(fs::exists(dir_.path() / "data/own/ld_stat"));
  EXPECT_FALSE(fs::exists(dir_.path() / "data/hooked/ld_stat"));
}

TEST_F(DocIdTest, RemoteDatabasesAskTheRemoteServer) {
  static std::string request;
  static std::string reply_value;
  // Stands in for the application (src/app), which sets the real hook in the program.
  GetDocumentAppHooks().lds_client_mode = [] { return true; };
  registry_->ObtainDbSpec(BmStr::FromText("shared"))->shared = true;
  GetLdsClientHooks().send_legacy_request = [](const BmStr& text, NameValueList* reply) {
    request = TextOfStr(text);
    // Without a value the pair is left out, so the request succeeds but the reply carries no id.
    if (!reply_value.empty()) (void)reply->AppendPair("DocID", reply_value);
    return 0;
  };
  reply_value = "0x1F";
  // The reply may be hex with a 0x prefix or plain decimal, as the "42" below shows. Text that is
  // no number gives 13, and a reply without DocID gives 4.
  EXPECT_EQ(NewId("shared"), 0x1Fu);
  EXPECT_EQ(request, "Action: ObtainNewDocID\r\nDb: shared\r\nSessionID: 0\r\n\r\n");
  reply_value = "42";
  EXPECT_EQ(NewId("shared"), 42u);
  uint64_t id = 0;
  reply_value = "x1";
  EXPECT_EQ(ObtainNewDocIdForDb(BmStr::FromText("shared"), &id), 13);
  reply_value = "";
  EXPECT_EQ(ObtainNewDocIdForDb(BmStr::FromText("shared"), &id), 4);
}

// Each thread fills its own list, so the test needs no lock. 4000 ids do not fit into fifteen
// blocks of 256, so the threads also compete while blocks change, not just within one.
TEST_F(DocIdTest, ThreadsNeverShareAnId) {
  std::vector<std::vector<uint64_t>> ids(4);
  std::vector<std::thread> threads;
  for (auto& list : ids) {
    threads.emplace_back([&list] {
      for (int i = 0; i < 1000; ++i) {
        uint64_t id = 0;
        if (ObtainNewDocIdForDb(BmStr::FromText("db"), &id) == 0) list.push_back(id);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<uint64_t> all;
  for (const auto& list : ids) {
    // Failed calls add nothing to the list, so a full list also shows that each call succeeded.
    EXPECT_EQ(list.size(), 1000u);
    all.insert(list.begin(), list.end());
  }
  EXPECT_EQ(all.size(), 4000u);
}

// An id that cannot be recorded could be handed out again later, so the call must fail and leave
// the result at 0.
TEST_F(DocIdTest, UnwritableCounterFailsInsteadOfRepeatingIds) {
  if (geteuid() == 0) {
    // root writes anywhere: a folder in the counter's place stops the write.
    fs::create_directories(folder() / "ld_stat");
  } else {
    SetCounter("0x0000000000000010");
    chmod((folder() / "ld_stat").c_str(), 0444);
  }
  uint64_t id = 0;
  EXPECT_NE(ObtainNewDocIdForDb(BmStr::FromText("db"), &id), 0);
  EXPECT_EQ(id, 0u);
}

// Decimal folder 40000001 with file 05 stands for id 4000000105, which is 0xEE6B2869 in hex. The
// file therefore moves to folder 00000000EE6B28 as 69.xml.
TEST_F(DocIdTest, LargeDecimalFoldersMoveOnceToHexFolders) {
  const fs::path objects = dir_.path() / "data/old/objects";
  auto write = [&](const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  };
  registry_->ObtainDbSpec(BmStr::FromText("old"))->data = true;
  write(objects / "stat", "NEXT-DOC-ID: 4000000001\r\n");
  write(objects / "40000001/05.xml", "<five/>");
  write(objects / "40000001/5.xml", "short name");
  write(objects / "40000001/06.XML", "upper suffix");
  // Stays although its id, 4000000007, is above 4000000000: the folder number itself has to be
  // greater than 40000000.
  write(objects / "40000000/07.xml", "not above");
  write(objects / "4000000a/08.xml", "not decimal");
  Db("old");
  EXPECT_EQ(dir_.ReadFile("data/old/objects/00000000EE6B28/69.xml"), "<five/>");
  EXPECT_TRUE(fs::exists(objects / "40000001/5.xml"));
  EXPECT_TRUE(fs::exists(objects / "40000001/06.XML"));
  EXPECT_TRUE(fs::exists(objects / "40000000/07.xml"));
  EXPECT_TRUE(fs::exists(objects / "4000000a/08.xml"));
  EXPECT_FALSE(fs::exists(objects / "stat"));

  registry_->ObtainDbSpec(BmStr::FromText("older"))->data = true;
  const fs::path older = dir_.path() / "data/older/objects";
  // Exactly 4000000000 is not enough to start the move, so even folder 40000001 stays as it is,
  // and so does the stat file.
  write(older / "stat", "NEXT-DOC-ID: 4000000000\r\n");
  write(older / "40000001/05.xml", "<five/>");
  Db("older");
  EXPECT_TRUE(fs::exists(older / "stat"));
  EXPECT_TRUE(fs::exists(older / "40000001/05.xml"));
}

}  // namespace
