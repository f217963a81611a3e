// XmHookStorageProvider over hook documents run by the script engine.
#include <filesystem>

#include "base/bm_block.h"
#include "base/t_read_buf_file.h"
#include "storage/object_doc_url.h"
#include "storage/xm_hook_storage_provider.h"
#include "store_hook_fixture.h"
#include "support/command_peer.h"
#include "support/variant_values.h"

namespace {

// Calls the storage provider against small hooks written inline, mostly on database "h". A test
// binds its script methods, then calls the provider, and the scripts report back through events or
// through properties kept in the store. What a hook method receives depends on whether its Init
// returned an object: such a hook gets the database name and id, otherwise the document's URL.
class HookProviderTest : public StoreHookTest {
 protected:
  void SetUp() override {
    StoreHookTest::SetUp();
    WriteForm("forms/big.xmd",
              "<QARSO-FORM><big><id TYPE=\"integer\"/><n TYPE=\"integer\"/>"
              "<s TYPE=\"string\"/></big></QARSO-FORM>");
  }
  // Registers the in-memory catalog under the kind "hook", so object types can be added without
  // catalog calls reaching the script under test. It has to run before AddObjectType, which needs
  // the catalog kind.
  void SetUpObjectModel() {
    ObjectModel = true;
    ASSERT_TRUE(RegisterCatalogKind("hook", &MemoryCatalog::Open));
  }
  XmHookStorageProvider& provider() { return *XmHookStorageProvider::Instance(); }
  BmUrl OldStyleUrl(const char* db, int64_t id) {
    BmUrl url;
    MakeOldStyleObjectUrl(&url, BmStr::FromText(db), id);
    return url;
  }
  // The n value is 2 to the power of 32 plus 1, which would shrink to 1 if cut to 32 bits. The
  // ampersand in s checks that text is escaped on its way into XML.
  DocRef BigDoc(const BmUrl& url) {
    DocRef doc = NewDoc("forms/big.xmd", TextOfStr(url.ToText()).c_str());
    BmVariant n;
    n.SetInteger(4294967297LL);
    SetField(doc.get(), "n", n);
    SetField(doc.get(), "s", StrValue("a & b"));
    return doc;
  }
};

TEST_F(HookProviderTest, PutDocHandsWellFormedDecimalXmlAndFalse) {
  ASSERT_OK(Bind("h", {{"PutDoc",
                        {"url", "xml", "third"},
                        "Store.SetProperty('url', url); Store.SetProperty('xml', xml.GetStr()); "
                        "Store.SetProperty('third', third === false ? 'false' : 'other');"}}));
  const BmUrl url = OldStyleUrl("h", 7);
  DocRef doc = BigDoc(url);
  ASSERT_OK(provider().PutDoc(doc.get()));
  EXPECT_EQ(Stored("url"), TextOfStr(url.ToText()));
  EXPECT_EQ(Stored("third"), "false");
  const std::string xml = Stored("xml");
  // The angle brackets in the search pin the whole element content, so extra digits or another
  // notation would not match.
  EXPECT_NE(xml.find(">4294967297<"), std::string::npos) << xml;
  dir_.WriteFile("put.xml", xml);
  // An independent parser judges the text. Its error output is merged in, so an empty result means
  // that it ran and found nothing to report.
  EXPECT_EQ(
      RunCommand("xmllint --noout " + ShellQuote((dir_.path() / "put.xml").string()) + " 2>&1"),
      "");
}

TEST_F(HookProviderTest, HookObjectTakesPutDocAsPutObjectUrl) {
  // Returning this from Init makes the hook an object, and PutDoc then arrives as PutObjectUrl
  // with the URL split into "h" and 7. RunStoreHookInit must come after Bind, as it runs this
  // Init.
  ASSERT_OK(Bind("h", {{"Init", {"name"}, "return this;"},
                       {"PutObjectUrl",
                        {"db", "id", "xml"},
                        "note(db + ' ' + id + ' ' + (xml.GetStr().indexOf('4294967297') > 0))"}}));
  ASSERT_OK(RunStoreHookInit(Spec("h"), BmStr::FromText("h")));
  DocRef doc = BigDoc(OldStyleUrl("h", 7));
  ASSERT_OK(provider().PutDoc(doc.get()));
  EXPECT_EQ(events, std::vector<std::string>{"h 7 true"});
  // A URL that is no old-style object URL has no id to give: nothing is called.
  DocRef other = BigDoc(Url("x-local://h/plain/a.xml"));
  EXPECT_NE(provider().PutDoc(other.get()), 0);
  EXPECT_EQ(events.size(), 1u);
}

TEST_F(HookProviderTest, FailingHooksAreRaisedWithTheirErrorText) {
  ASSERT_OK(Bind("h", {{"PutDoc", {"a", "b", "c"}, "noSuchPut()"},
                       {"DeleteDoc", {"a", "b"}, "noSuchDelete()"}}));
  DocRef doc = BigDoc(OldStyleUrl("h", 7));
  EXPECT_EQ(provider().PutDoc(doc.get()), 8);
  // The error opens with the name of the hook method and a line break, then gives the script's own
  // error, which names the missing function. Both parts are checked, since either alone would hide
  // where the failure came from.
  EXPECT_EQ(LastError().rfind("'PutDoc' hook failed\r\n", 0), 0u) << LastError();
  EXPECT_NE(LastError().find("noSuchPut"), std::string::npos) << LastError();
  EXPECT_EQ(provider().DeleteDoc(OldStyleUrl("h", 7), nullptr, 0), 8);
  EXPECT_EQ(LastError().rfind("'DeleteDoc' hook failed\r\n", 0), 0u) << LastError();
  EXPECT_NE(LastError().find("noSuchDelete"), std::string::npos) << LastError();
}

TEST_F(HookProviderTest, DeleteDocTakesTheUrlArgumentWithoutADocument) {
  ASSERT_OK(Bind("h", {{"DeleteDoc", {"url", "strict"}, "note(url + ' ' + strict)"}}));
  // No document is passed, so the URL argument alone must identify the target. The 1 reaches the
  // script as the boolean true.
  ASSERT_OK(provider().DeleteDoc(OldStyleUrl("h", 9), nullptr, 1));
  EXPECT_EQ(events, std::vector<std::string>{TextOfStr(OldStyleUrl("h", 9).ToText()) + " true"});
}

TEST_F(HookProviderTest, UnboundHookRefusesEveryOperationWithTheTwoLines) {
  // Declares a hook for "h" without binding one. Each of the four operations below must then
  // answer 2 and log two lines, which makes the eight lines counted at the end.
  Spec("h")->hookDeclared = true;
  ScopedLogCapture log;
  DocRef doc = BigDoc(OldStyleUrl("h", 7));
  EXPECT_EQ(provider().PutDoc(doc.get()), 2);
  EXPECT_EQ(provider().DeleteDoc(OldStyleUrl("h", 7), nullptr, 0), 2);
  EXPECT_EQ(provider().BeginAtomicOperation(OldStyleUrl("h", 7), 1), 2);
  BmBlock block;
  EXPECT_EQ(provider().LoadLargeField(OldStyleUrl("h", 7), 1, BmStr(), 0, &block), 2);
  const std::vector<std::string> lines = log.TextsOf("");
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "Designated storage hook for database [h] is undefined when resolving url [" +
                          TextOfStr(OldStyleUrl("h", 7).ToText()) + "]");
}

TEST_F(HookProviderTest, ObjectDocumentsLoadThroughTheirTypesForm) {
  SetUpObjectModel();
  // The returned XML names no form. The form comes from the type in the URL, big, which is why the
  // type must be registered before the fetch; the unregistered type ghost fails with 8.
  ASSERT_OK(Bind("h", {{"LoadDoc",
                        {"url"},
                        "note(url); return '<big><id>5</id><n>4294967297</n><s>x</s></big>';"}}));
  ASSERT_OK(Db("h")->AddObjectType(Form("forms/big.xmd")));
  XmDoc* doc = nullptr;
  ASSERT_OK(Fetch(Url("x-db-obj://h/big/0x0000000000000005.xml"), &doc));
  DocRef held = DocRef::Adopt(doc);
  EXPECT_EQ(TextOfStr(doc->Form->url.ToText()), TextOfStr(FileUrl("forms/big.xmd").ToText()));
  BmVariant n;
  ASSERT_OK(doc->TopElem()->FindChildByName(Atom("n"))->GetValue(&n));
  EXPECT_EQ(n.kind, kKindInteger);
  EXPECT_EQ(n.integer, 4294967297LL);
  EXPECT_EQ(events, std::vector<std::string>{"x-db-obj://h/big/0x0000000000000005.xml"});

  XmDoc* ghost = nullptr;
  EXPECT_EQ(Fetch(Url("x-db-obj://h/ghost/0x0000000000000005.xml"), &ghost), 8);
}

TEST_F(HookProviderTest, FailingLoadDocIsNotFoundOnlyWithHookDebug) {
  SetUpObjectModel();
  ASSERT_OK(Bind("h", {{"LoadDoc", {"url"}, "noSuchLoad()"}}));
  ASSERT_OK(Db("h")->AddObjectType(Form("forms/big.xmd")));
  DocRef held = NewDoc("forms/big.xmd", "x-db-obj://h/big/0x0000000000000005.xml");
  XmDoc* doc = held.get();
  DocLoadOptions options;
  ScopedLogCapture log;
  EXPECT_EQ(provider().LoadDoc(doc, options), 8);
  EXPECT_TRUE(log.TextsOf("").empty());
  // The same failing script now gives 4, not found, plus one log line with the reason. Without the
  // flag it is an error, 8, and nothing is logged.
  Spec("h")->hookDebug = true;
  EXPECT_EQ(provider().LoadDoc(doc, options), 4);
  ASSERT_EQ(log.TextsOf("").size(), 1u);
  EXPECT_EQ(log.TextsOf("")[0].rfind(
                "Unable to load storage hook doc x-db-obj://h/big/0x0000000000000005.xml: ", 0),
            0u);

  // hookDebug is still on, yet the status is 8: an unregistered type is refused as an error and is
  // not turned into not found.
  DocRef unknown = NewDoc("forms/big.xmd", "x-db-obj://h/ghost/0x0000000000000005.xml");
  EXPECT_EQ(provider().LoadDoc(unknown.get(), options), 8);
  EXPECT_EQ(LastError(), "Unregistered object type: 'ghost'");
}

TEST_F(HookProviderTest, LargeFieldsGoThroughTheHook) {
  SetUpObjectModel();
  ASSERT_OK(Bind("h", {{"PutLargeField",
                        {"url", "id", "data"},
                        "Store.SetProperty('lf' + id, data.GetStr()); note('put ' + (id != 0));"},
                       {"LoadLargeField", {"url", "id"}, "Store.GetOptProperty('lf' + id)"},
                       {"DeleteLargeField", {"url", "id"}, "Store.DeleteOptProperty('lf' + id)"}}));
  const BmUrl url = Url("x-db-obj://h/big/0x0000000000000005.xml");
  TReadBufFile stream("large text", 10);
  // Starts at 0 so that the check below proves the provider assigned an id. The script sees the
  // same nonzero id and uses it as its key, which lets the load and the delete find the entry
  // again.
  uint64_t id = 0;
  ASSERT_OK(provider().PutLargeField(url, BmStr(), 0, &stream, BmStr(), &id));
  EXPECT_NE(id, 0u);
  EXPECT_EQ(events, std::vector<std::string>{"put true"});
  BmBlock block;
  ASSERT_OK(provider().LoadLargeField(url, id, BmStr(), 0, &block));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block.data), block.size), "large text");
  ASSERT_OK(provider().DeleteLargeField(url, id));
  // An empty store shows that the delete reached the very entry that the put had made.
  EXPECT_EQ(StoreSize(), 0u);
}

}  // namespace
