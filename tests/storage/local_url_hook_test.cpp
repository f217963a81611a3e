// The store-hook branch of the "x-local" scheme, and a document's whole
// life in a script-written hook.
#include <filesystem>
#include <fstream>

#include "base/bm_block.h"
#include "base/t_read_buf_file.h"
#include "documents/doc_delete.h"
#include "storage/object_doc_url.h"
#include "store_hook_fixture.h"
#include "support/test_streams.h"
#include "support/variant_values.h"

namespace fs = std::filesystem;

namespace {

// Reads the stream to its end, closes it and copies the bytes into a string before the block goes
// out of scope. The length is passed explicitly, so zero bytes in the content don't cut it short.
std::string DrainStream(TFile* stream) {
  BmBlock block;
  EXPECT_EQ(stream->ReadAllTo(&block), 0);
  EXPECT_EQ(stream->Close(), 0);
  return std::string(reinterpret_cast<const char*>(block.data), block.size);
}

// Exercises reads, writes and deletions on "x-local" URLs whose database has a store hook. The
// scripts note what they were called with, and the tests compare those notes with the URL
// operation that was made. Hooks that return an object from Init need RunStoreHookInit after Bind
// before any URL is used.
class LocalUrlHookTest : public StoreHookTest {
 protected:
  // text is written on success alone; after a failure it keeps its earlier value.
  static int Load(const char* url, std::string* text) {
    TFile* stream = nullptr;
    UrlResourceInfo info;
    const int status = Url(url).Load(UrlLoadOptions{}, &stream, &info);
    if (status == 0) *text = DrainStream(stream);
    return status;
  }
  static int Put(const char* url, TFile* stream) { return Url(url).Put(stream); }
  BmUrl OldStyleUrl(const char* db, int64_t id) {
    BmUrl url;
    MakeOldStyleObjectUrl(&url, BmStr::FromText(db), id);
    return url;
  }
};

TEST_F(LocalUrlHookTest, HookObjectLoadsGiveBytesTextOrNothing) {
  // The script picks its result type from the URL: a binary object, a string, a number or
  // undefined. Bytes and strings become the content, while 42 and undefined give an empty content
  // with status 0. Old-style object URLs go to LoadObjectUrl instead, with database and id apart.
  ASSERT_OK(Bind("h", {{"Init", {"name"}, "return this;"},
                       {"LoadUrl",
                        {"u"},
                        "if (u.indexOf('bin') > 0) { var b = Binary(); b.AssignStr('bytes'); "
                        "return b; } if (u.indexOf('str') > 0) return 'text'; "
                        "if (u.indexOf('int') > 0) return 42; return undefined;"},
                       {"LoadObjectUrl", {"db", "id"}, "return db + ':' + id;"}}));
  ASSERT_OK(RunStoreHookInit(Spec("h"), BmStr::FromText("h")));
  struct Case {
    const char* url;
    const char* text;
  };
  const Case cases[] = {{"x-local://h/bin.dat", "bytes"},
                        {"x-local://h/str.txt", "text"},
                        {"x-local://h/int.txt", ""},
                        {"x-local://h/none.txt", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Preset so that an empty result can be told from a text that was not written.
    std::string text = "unset";
    ASSERT_OK(Load(c.url, &text));
    EXPECT_EQ(text, c.text);
  }
  std::string text;
  ASSERT_OK(Load(TextOfStr(OldStyleUrl("h", 12).ToText()).c_str(), &text));
  EXPECT_EQ(text, "h:12");
}

TEST_F(LocalUrlHookTest, HookDocumentLoadsTheTextOfItsValue) {
  // The value of the last expression is the content, so here undefined turns into the word
  // "undefined". A hook object returning undefined gives empty content instead.
  ASSERT_OK(Bind("h", {{"LoadUrl", {}, "if (Url.indexOf('bad') > 0) noSuchLoad(); undefined"}}));
  std::string text;
  ASSERT_OK(Load("x-local://h/a.txt", &text));
  EXPECT_EQ(text, "undefined");
  // A failing hook is a failure, not a missing document: taken for one, it
  // would let a save write an empty document over the stored one.
  ScopedLogCapture log;
  EXPECT_EQ(Load("x-local://h/bad.txt", &text), 8);
  EXPECT_NE(LastError().find("noSuchLoad"), std::string::npos) << LastError();
  EXPECT_TRUE(log.TextsOf("").empty());
  // For URLs the debug flag adds a log line and leaves the status at 8.
  Spec("h")->hookDebug = true;
  EXPECT_EQ(Load("x-local://h/bad.txt", &text), 8);
  ASSERT_EQ(log.TextsOf("").size(), 1u);
  EXPECT_EQ(log.TextsOf("")[0].rfind("Unable to load storage hook url x-local://h/bad.txt: ", 0),
            0u);
}

TEST_F(LocalUrlHookTest, WritesPassDataObjectsUpToOneMegabyteElseATemporaryFile) {
  ASSERT_OK(Bind(
      "h",
      {{"PutUrl", {"a", "b", "async"}, "note('data ' + Url + ' ' + UrlData.Size + ' ' + async)"},
       {"PutUrlFromFile", {"a", "path"}, "note('file ' + Url); Store.SetProperty('path', path)"}}));
  // Exactly 1024 times 1024 bytes, the largest size still passed as a data object. One byte more,
  // below, goes through a temporary file.
  const std::string exact(1048576, 'x');
  TReadBufFile small(exact.data(), exact.size());
  ASSERT_OK(Put("x-local://h/a.bin", &small));
  const std::string over(1048577, 'y');
  TReadBufFile large(over.data(), over.size());
  ASSERT_OK(Put("x-local://h/b.bin", &large));
  // Kept now, because the next write through a file overwrites the stored path.
  const std::string first_path = Stored("path");
  // Delivers its text in pieces. Its 19 bytes go by file although they are far below the limit, so
  // size alone doesn't decide the route.
  PieceSource unknown({"piece one ", "piece two"});
  ASSERT_OK(Put("x-local://h/c.bin", &unknown));
  EXPECT_EQ(events, (std::vector<std::string>{"data x-local://h/a.bin 1048576 false",
                                              "file x-local://h/b.bin", "file x-local://h/c.bin"}));
  EXPECT_FALSE(first_path.empty());
  // The file is gone once Put has returned, so a hook has to read or copy it during the call.
  EXPECT_FALSE(fs::exists(first_path));
  EXPECT_FALSE(fs::exists(Stored("path")));
}

TEST_F(LocalUrlHookTest, FailingWritesAreRaisedAndLeaveNoTemporaryFile) {
  ASSERT_OK(Bind(
      "h",
      {{"PutUrl", {"a", "b", "c"}, "noSuchPut()"},
       {"PutUrlFromFile", {"a", "path"}, "Store.SetProperty('path', path); noSuchPutFromFile()"}}));
  TReadBufFile small("abc", 3);
  EXPECT_EQ(Put("x-local://h/a.bin", &small), 8);
  EXPECT_EQ(LastError(), "'PutUrl' hook failed");
  PieceSource unknown({"abc"});
  EXPECT_EQ(Put("x-local://h/b.bin", &unknown), 8);
  EXPECT_EQ(LastError(), "'PutUrlFromFile' hook failed");
  ASSERT_FALSE(Stored("path").empty());
  EXPECT_FALSE(fs::exists(Stored("path")));
}

TEST_F(LocalUrlHookTest, ObjectDeletionIsOneAtomicOperation) {
  ASSERT_OK(Bind("h", {{"Init", {"name"}, "return this;"},
                       {"BeginAtomicOperation", {"id"}, "note('begin ' + id)"},
                       {"DeleteObjectUrl",
                        {"db", "id", "strict"},
                        "note('delete ' + db + ' ' + id + ' ' + strict)"},
                       {"CommitAtomicOperation",
                        {"id"},
                        "note('commit ' + id); if (Store.HasProperty('fail')) noSuchCommit();"}}));
  ASSERT_OK(RunStoreHookInit(Spec("h"), BmStr::FromText("h")));
  const BmUrl url = OldStyleUrl("h", 30);
  // A null stream asks for deletion, and the 1 reaches the script as strict true.
  ASSERT_OK(url.Put(nullptr, 1, 0));
  ASSERT_EQ(events.size(), 3u);
  // Cuts off "begin ", six characters, to leave the operation's id. The commit must carry the same
  // id, or the hook couldn't pair the two calls.
  const std::string id = events[0].substr(6);
  EXPECT_EQ(events[1], "delete h 30 true");
  EXPECT_EQ(events[2], "commit " + id);

  // Makes the commit script fail after the delete has already run. The deletion as a whole must
  // then report 8 and not pass as done.
  ASSERT_OK(store_->SetProperty(Atom("fail"), StrValue("1")));
  EXPECT_EQ(url.Put(nullptr, 0, 0), 8);
  EXPECT_EQ(LastError().rfind("Unable to process object\r\n", 0), 0u) << LastError();
}

TEST_F(LocalUrlHookTest, DocumentLivesAndDiesInAScriptWrittenHook) {
  const char* fixtures = std::getenv("TARVO_FIXTURES");
  ASSERT_NE(fixtures, nullptr);
  const std::string form_url = TextOfStr(
      FilePathToFileUrl((std::string(fixtures) + "/store_hook/dict_hook.xmd").c_str()).ToText());
  dir_.WriteFile("dict.xml", "<dict_hook QARSO-FORM=\"" + form_url + "\"/>");
  XmDbSpec* spec = Spec("dict");
  spec->data = true;
  ASSERT_OK(BindDbStoreHook(spec, FileUrl("dict.xml")));
  WriteForm("forms/note.xmd",
            "<QARSO-FORM><note><id TYPE=\"integer\"/><title TYPE=\"string\"/>"
            "<big TYPE=\"integer\"/></note></QARSO-FORM>");

  const BmUrl url = OldStyleUrl("dict", 77);
  DocRef doc = NewDoc("forms/note.xmd", TextOfStr(url.ToText()).c_str());
  // Markup characters in the title and 2 to the power of 40 in big would both come back changed if
  // escaping or integer width went wrong between save and fetch.
  SetField(doc.get(), "title", StrValue("kept <safe> & sound"));
  BmVariant big;
  big.SetInteger(1LL << 40);
  SetField(doc.get(), "big", big);
  ASSERT_OK(SaveDoc(doc.get()));
  // One save is one begin, one put and one commit, and it leaves one entry in the store.
  EXPECT_EQ(events, (std::vector<std::string>{"begin", "put false", "commit"}));
  EXPECT_EQ(StoreSize(), 1u);

  XmDoc* loaded = nullptr;
  ASSERT_OK(Fetch(url, &loaded));
  DocRef held = DocRef::Adopt(loaded);
  for (const char* name : {"title", "big"}) {
    SCOPED_TRACE(name);
    BmVariant saved, back;
    ASSERT_OK(doc->TopElem()->FindChildByName(Atom(name))->GetValue(&saved));
    // Compared with the document that was saved, not with literals, so the check covers the whole
    // way into the hook and back.
    ASSERT_OK(loaded->TopElem()->FindChildByName(Atom(name))->GetValue(&back));
    EXPECT_EQ(TextOfStr(back.ToStr()), TextOfStr(saved.ToStr()));
  }

  ASSERT_OK(DeleteDoc(url, true, nullptr, false));
  // Deletion ends in a commit as well, and the empty store shows that nothing of the document is
  // left.
  EXPECT_EQ(events.back(), "commit");
  EXPECT_EQ(StoreSize(), 0u);
}

}  // namespace
