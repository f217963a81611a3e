// Document methods of the application script object: private and shared
// copies, URLs relative to the calling script, the shared list looked up,
// listed and replaced, new documents, dynamic elements, moves.
#include <map>
#include <mutex>

#include "app_script_fixture.h"
#include "base/t_read_buf_file.h"
#include "documents/doc_list.h"

namespace {

// The "mem" scheme: documents in memory; a store or a delete of a path
// listed as failing answers 8.
struct MemScheme {
  // Guards the map and the list of kept texts. Load, Put and Reset each take it.
  static inline std::mutex lock;
  static inline std::map<std::string, std::string> files;
  static inline std::string failPut;
  static inline std::string failDelete;

  static int Load(const BmUrl& url, const UrlLoadOptions&, TFile** out, UrlResourceInfo*) {
    std::lock_guard<std::mutex> guard(lock);
    auto it = files.find(Text(url.path));
    if (it == files.end()) return RaiseError("No such document");
    // The stream gets its own copy of the text, so a later store or delete of the same path cannot
    // change the buffer being read. The copy stays in keep() until Reset.
    auto* text = new std::string(it->second);
    *out = new TReadBufFile(text->data(), text->size());
    keep().push_back(text);
    return 0;
  }
  // Serves stores and deletes alike: a null stream means delete. Deleting a path that is not there
  // succeeds.
  static int Put(const BmUrl& url, TFile* stream, uint8_t, uint8_t) {
    const std::string path = Text(url.path);
    std::lock_guard<std::mutex> guard(lock);
    if (stream == nullptr) {
      if (path == failDelete) return RaiseError("delete refused");
      files.erase(path);
      return 0;
    }
    if (path == failPut) return RaiseError("store refused");
    BmStr text;
    if (int status = stream->ReadAllToStr(&text, false)) return status;
    files[path] = Text(text);
    return 0;
  }
  // Takes no lock itself, because its callers already hold the mutex and a std::mutex cannot be
  // locked twice by one thread.
  static std::vector<std::string*>& keep() {
    static std::vector<std::string*> texts;
    return texts;
  }
  // Deletes the buffers handed to streams, so no stream from Load may be in use any more.
  static void Reset() {
    std::lock_guard<std::mutex> guard(lock);
    files.clear();
    failPut.clear();
    failDelete.clear();
    for (std::string* text : keep()) delete text;
    keep().clear();
  }
};

class AppScriptDocTest : public AppScriptTest {
 protected:
  void SetUp() override {
    AppScriptTest::SetUp();
    MemScheme::Reset();
    ASSERT_OK(
        RegisterUrlScheme("mem", &MemScheme::Load, nullptr, nullptr, &MemScheme::Put, nullptr));
    std::filesystem::create_directories(dir_.path() / "a");
    std::filesystem::create_directories(dir_.path() / "b");
    dir_.WriteFile("note.xmd", "<QARSO-FORM><note><text TYPE=\"string\"/></note></QARSO-FORM>");
    // Two documents with the same file name and different texts, so a relative URL shows which
    // folder it was resolved against.
    dir_.WriteFile("a/note.xml", "<note QARSO-FORM=\"../note.xmd\"><text>from a</text></note>");
    dir_.WriteFile("b/note.xml", "<note QARSO-FORM=\"../note.xmd\"><text>from b</text></note>");
  }
  void TearDown() override {
    // The base fixture goes first, so the in-memory texts are deleted only after the application's
    // own clean-up.
    AppScriptTest::TearDown();
    MemScheme::Reset();
  }
};

// FetchDoc gives the one listed copy each time, while OpenDoc makes a new unlisted document on
// each call, even for a URL that is already listed.
TEST_F(AppScriptDocTest, SharedAndPrivateCopies) {
  BmVariant one;
  BmVariant two;
  ASSERT_OK(Call("FetchDoc", {UrlValue("a/note.xml")}, &one));
  ASSERT_OK(Call("FetchDoc", {UrlValue("a/note.xml")}, &two));
  EXPECT_EQ(one.object, two.object);
  EXPECT_TRUE(static_cast<XmDoc*>(one.object)->Listed);
  ReleaseValueObject(two);

  BmVariant p1;
  BmVariant p2;
  ASSERT_OK(Call("OpenDoc", {UrlValue("a/note.xml")}, &p1));
  ASSERT_OK(Call("OpenDoc", {UrlValue("a/note.xml")}, &p2));
  EXPECT_NE(p1.object, p2.object);
  EXPECT_NE(p1.object, one.object);
  EXPECT_FALSE(static_cast<XmDoc*>(p1.object)->Listed);
  ReleaseValueObject(p1);
  ReleaseValueObject(p2);
  ReleaseValueObject(one);

  // The same call from scripts in two folders opens two documents.
  std::string from_a;
  std::string from_b;
  // The last argument is the path of the calling script, and note.xml is resolved against that
  // script's folder.
  ASSERT_OK(Run("return OpenDoc('note.xml').note.text;", &from_a, "a/main.js"));
  ASSERT_OK(Run("return OpenDoc('note.xml').note.text;", &from_b, "b/main.js"));
  EXPECT_EQ(from_a, "from a");
  EXPECT_EQ(from_b, "from b");

  // Still found after all three references above were released, so the list keeps the document
  // itself. The one from folder b was only opened privately and is therefore not listed.
  EXPECT_EQ(Eval("return GetCachedDoc('a/note.xml').note.text;"), "from a");
  EXPECT_EQ(Run("GetCachedDoc('b/note.xml')"), 4);
  EXPECT_EQ(Eval("return GetOptCachedDoc('b/note.xml') === undefined;"), "true");
  EXPECT_EQ(Eval("return GetAllCachedDocs().length;"), "1");
}

TEST_F(AppScriptDocTest, DocumentsFromTextAndNewDocuments) {
  EXPECT_EQ(Eval("return OpenDocFromStr('<n><v>7</v></n>').n.v;"), "7");
  EXPECT_EQ(Run("OpenDocFromStr()"), 8);
  EXPECT_EQ(LastError(), "Argument required.");
  // The literal is split because a hex escape takes every hex digit that follows, and the a and c
  // of ache would otherwise become part of it.
  EXPECT_NE(Run("OpenDocFromStr('<n/>', 'use-docs-\xD1\x81"
                "ache=1')"),
            0);
  EXPECT_EQ(LastError(), "Empty url scheme");

  BmVariant doc;
  // An empty form URL is allowed and gives a document without a form.
  ASSERT_OK(Call("OpenNewDoc", {TextValue("")}, &doc));
  EXPECT_EQ(static_cast<XmDoc*>(doc.object)->Form, nullptr);
  ReleaseValueObject(doc);
  ASSERT_OK(Call("OpenNewDoc", {UrlValue("note.xmd"), TextValue("separate=1")}, &doc));
  EXPECT_TRUE(static_cast<XmDoc*>(doc.object)->IsSeparated());
  EXPECT_NE(static_cast<XmDoc*>(doc.object)->Form, nullptr);
  ReleaseValueObject(doc);
  // An unknown option is ignored. Only a malformed one, such as a name with a space in it, is
  // refused.
  ASSERT_OK(Call("OpenNewDoc", {UrlValue("note.xmd"), TextValue("other=1")}, &doc));
  EXPECT_FALSE(static_cast<XmDoc*>(doc.object)->IsSeparated());
  ReleaseValueObject(doc);
  EXPECT_EQ(Call("OpenNewDoc", {UrlValue("note.xmd"), TextValue("a b=1")}, &doc), 8);
  EXPECT_EQ(LastError(), "Invalid options.");
}

TEST_F(AppScriptDocTest, DynamicElements) {
  EXPECT_EQ(Eval("var e = CreateDynamicElem('n', 'integer'); e.Value = -5; return e.Value;"), "-5");
  // The type left out must equal the type record. Both sides are read from script, so the test
  // does not depend on the number behind it.
  EXPECT_EQ(Eval("var r = CreateDynamicElem('rec'); return r.Name + ',' + r.Type;"),
            Eval("return 'rec,' + CreateDynamicElem('x', 'record').Type;"));
  EXPECT_EQ(Run("CreateDynamicElem('n', 'object')"), 8);
  EXPECT_EQ(LastError().rfind("Invalid argument #2", 0), 0u) << LastError();
}

// A listed document is also entered in its database's shared list, and replacing it has to change
// both places.
TEST_F(AppScriptDocTest, ReplacingTheListedDocument) {
  BmVariant listed;
  ASSERT_OK(Call("FetchDoc", {UrlValue("a/note.xml")}, &listed));
  auto* old_doc = static_cast<XmDoc*>(listed.object);
  // The database is found by the host part of the document's URL. Its list needs this separate
  // registration, as the fetch above serves the application's list.
  app_->RegisterDbDoc(old_doc);
  XmDb* db = app_->databases.FindDb(old_doc->Url.host);
  ASSERT_NE(db, nullptr);
  ASSERT_EQ(db->sharedDocs.At(0), old_doc);

  BmVariant fresh;
  ASSERT_OK(Call("OpenDoc", {UrlValue("a/note.xml")}, &fresh));
  auto* new_doc = static_cast<XmDoc*>(fresh.object);
  BmVariant none;
  ASSERT_OK(Call("ReplaceCachedDoc", {UrlValue("a/note.xml"), fresh}, &none));
  EXPECT_EQ(none.kind, kKindUndefined);
  EXPECT_TRUE(new_doc->Listed);
  // old_doc can still be read here because the reference in listed has not been released yet.
  EXPECT_FALSE(old_doc->Listed);
  EXPECT_EQ(app_->sharedDocs.docs[0], new_doc);
  EXPECT_EQ(db->sharedDocs.At(0), new_doc);
  ReleaseValueObject(listed);
  ReleaseValueObject(fresh);

  ASSERT_OK(Call("ReplaceCachedDoc", {UrlValue("b/note.xml"), fresh}, &none));  // not listed
  // Replacing a URL that is not listed succeeds without adding anything, so the count stays at
  // one.
  EXPECT_EQ(app_->sharedDocs.docs.count, 1u);
  EXPECT_NE(Run("ReplaceCachedDoc('a/note.xml', CreateDynamicElem('x'))"), 0);
  EXPECT_EQ(LastError(), "Argument is not  a document");
  EXPECT_EQ(Run("RegisterSharedDoc('x-db-obj://data/person/0x1.xml')"), 3);
  // An element inside a document is refused with the same status as plain text; the document
  // itself is required.
  EXPECT_EQ(Run("UpdateUiDoc(FetchDoc('a/note.xml').note)"), 3);
  EXPECT_EQ(Run("UpdateUiDoc('text')"), 3);
}

// A move stores the copy first and deletes the source second. Each failure below must leave the
// source where it was.
TEST_F(AppScriptDocTest, MovingDocuments) {
  MemScheme::files["/src.xml"] = "<n><v>1</v></n>";
  ASSERT_EQ(Run("MoveDoc('mem://h/src.xml', 'mem://h/dst.xml')"), 0) << LastError();
  EXPECT_EQ(MemScheme::files.count("/src.xml"), 0u);
  ASSERT_EQ(MemScheme::files.count("/dst.xml"), 1u);
  EXPECT_NE(MemScheme::files["/dst.xml"].find("<v>1</v>"), std::string::npos);

  // The store fails, so the move ends before it reaches the delete.
  MemScheme::failPut = "/bad.xml";
  EXPECT_NE(Run("MoveDoc('mem://h/dst.xml', 'mem://h/bad.xml')"), 0);
  EXPECT_EQ(MemScheme::files.count("/dst.xml"), 1u);  // the source stays

  // Here the copy is already stored when the delete is refused. The move removes /new.xml again
  // and still reports the error of the failed delete.
  MemScheme::failDelete = "/dst.xml";
  EXPECT_NE(Run("MoveDoc('mem://h/dst.xml', 'mem://h/new.xml')"), 0);
  EXPECT_EQ(LastError(), "delete refused");
  EXPECT_EQ(MemScheme::files.count("/dst.xml"), 1u);
  EXPECT_EQ(MemScheme::files.count("/new.xml"), 0u);  // the new copy is gone again

  // Deleting /dst.xml is still set to fail with its own error, so the 3 shows that the second
  // argument is refused before the scheme is asked.
  ASSERT_EQ(Run("DeleteDoc('mem://h/dst.xml', 'yes')"), 3);
  // The path was never stored, and a delete of a missing document counts as success.
  ASSERT_EQ(Run("DeleteDoc('mem://h/src2.xml')"), 0) << LastError();
}

}  // namespace
