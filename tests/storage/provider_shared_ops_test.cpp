// ChangeDocFields and the has-children flag, through the real FetchDoc and
// SaveDoc over a recording provider of an object type.
#include "storage/provider_shared_ops.h"

#include <map>

#include "catalog_fixture.h"
#include "documents/xm_storage_provider.h"
#include "elements/elem_factory.h"
#include "script/js_object.h"
#include "storage/object_doc_url.h"
#include "storage/storage_provider_lookup.h"
#include "support/variant_values.h"

namespace {

// Stores documents as field texts of the top element by URL text.
class RecordingProvider : public XmStorageProvider {
 public:
  // Bound to each document that LoadDoc fills; the fixture sets it before the first fetch.
  XmForm* form = nullptr;
  // URL text, then field name, then field text. An unset field is kept as an empty text.
  std::map<std::string, std::map<std::string, std::string>> stored;
  std::vector<std::string> loads;
  std::vector<std::string> saves;
  // The document's switches as they stood when PutDoc was called. Entries run parallel to saves,
  // so the same index means the same save.
  struct Switches {
    int writeDocInfo, beforeSave, onSave;
  };
  std::vector<Switches> switches;

  int LoadDoc(XmDoc* doc, const DocLoadOptions&) override {
    const std::string url = TextOfStr(doc->Url.ToText());
    // Logged before the lookup, so an attempt to open an unknown URL counts as well.
    loads.push_back(url);
    auto it = stored.find(url);
    if (it == stored.end()) return RaiseError("no such document");
    // Binding comes before the loop because the fields are looked up among the top element's
    // children.
    if (int status = doc->BindForm(form, 0)) return status;
    for (const auto& [name, text] : it->second) {
      XmElem* child = doc->TopElem()->FindChildByName(Atom(name.c_str()));
      // A stored field that the form lacks is skipped, not treated as a failure.
      if (child == nullptr) continue;
      if (int status = child->SetValueFromText(BmStr::FromText(text.c_str()))) return status;
    }
    return 0;
  }
  // Stores the texts of the top element's direct children. It writes over fields of the same name
  // and leaves other stored fields alone, so a cleared field shows up as an empty text.
  int PutDoc(XmDoc* doc) override {
    const std::string url = TextOfStr(doc->Url.ToText());
    saves.push_back(url);
    switches.push_back({doc->WriteDocInfo, doc->RunActionOnBeforeSave, doc->RunActionOnSave});
    auto& fields = stored[url];
    for (XmElem* child : doc->TopElem()->Children) {
      BmStr text;
      child->GetValueText(&text);
      fields[TextOfStr(child->Name())] = TextOfStr(text);
    }
    return 0;
  }
};

// Wires one hierarchical type, node, to the recording provider and an in-memory catalog. Tests put
// nodes into the provider with Store, list children with CatalogChildOf, and then compare the
// provider's logs and stored texts.
class SharedOpsTest : public CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    WriteForm("node.xmd", R"(<QARSO-FORM HIER="1"><node><id TYPE="integer"/>)"
                          R"(<parent_id TYPE="integer"/><hce TYPE="bool"/><name TYPE="string"/>)"
                          R"(<sub><inner TYPE="string"/></sub></node></QARSO-FORM>)");
    provider_.form = Form("node.xmd");
    ASSERT_NE(provider_.form, nullptr);
    catalog_ =
        Register(Db("db"), "nodes.xmd",
                 CatalogFormXml("", R"(<METHOD NAME="MatchDoc" EXPR="false"/>)",
                                R"(<parent_id TYPE="integer"/><METHOD NAME="OnBuild" EXPR="1"/>)"));
    // The entry is filled in by hand instead of through AddObjectType, so that its provider can be
    // the recording one.
    auto* type = new ObjectTypeEntry;
    type->name = Atom("node");
    type->form = provider_.form;
    type->catalog = catalog_;
    type->provider = &provider_;
    ASSERT_EQ(Db("db")->objectTypes.Append(type), 0);
    ObjectModel = true;
  }
  // A stored node: its URL text.
  std::string Store(int64_t id, const std::string& parent, const std::string& hce) {
    BmUrl url;
    MakeObjectDocUrl(&url, BmStr::FromText("db"), BmStr::FromText("node"), IntValue(id));
    const std::string text = TextOfStr(url.ToText());
    // Replaces the whole field set for this URL. Field values are given as texts, and an empty
    // text stands for no value.
    provider_.stored[text] = {{"id", std::to_string(id)}, {"parent_id", parent}, {"hce", hce}};
    return text;
  }
  // A catalog record naming parent as its parent.
  void CatalogChildOf(int64_t parent) {
    XmElem* record = Instantiate(catalog_->recordElem, nullptr, 0);
    ASSERT_EQ(record->FindChildByName(Atom("parent_id"))->SetValue(IntValue(parent)), 0);
    // The catalog takes over the reference from Instantiate, so there is no Release here.
    ASSERT_EQ(catalog_->ProcessRecord(record, false), 0);
  }
  // The pointer returned is borrowed: docs_ adopts the reference and keeps the document alive as
  // long as the fixture.
  XmDoc* Open(const std::string& url) {
    XmDoc* doc = nullptr;
    EXPECT_EQ(Fetch(Url(url.c_str()), &doc), 0) << LastError();
    docs_.push_back(DocRef::Adopt(doc));
    return doc;
  }

  RecordingProvider provider_;
  MemoryCatalog* catalog_ = nullptr;
  // Declared last and so destroyed first, which lets the documents go before the provider they
  // came from.
  std::vector<DocRef> docs_;
};

TEST_F(SharedOpsTest, ChangeDocFields) {
  const std::string url = Store(1, "", "");
  JsMemberList fields;
  // An empty field list still loads and saves the document once.
  ASSERT_EQ(ChangeDocFields(Url(url.c_str()), fields), 0) << LastError();
  ASSERT_EQ(provider_.saves.size(), 1u);
  // The sum is a short way to check that document info and both save actions are switched off for
  // this kind of save.
  EXPECT_EQ(provider_.switches[0].writeDocInfo + provider_.switches[0].beforeSave +
                provider_.switches[0].onSave,
            0);
  JsMember* name = nullptr;
  ASSERT_EQ(fields.AppendNew(&name), 0);
  name->SetName(Atom("name"));
  name->value = StrValue("renamed");
  ASSERT_EQ(ChangeDocFields(Url(url.c_str()), fields), 0) << LastError();
  EXPECT_EQ(provider_.stored[url]["name"], "renamed");
  JsMember* inner = nullptr;
  ASSERT_EQ(fields.AppendNew(&inner), 0);
  inner->SetName(Atom("inner"));  // a grandchild, not a field of the top element
  // The list still holds the valid name field, but one unknown field refuses the whole change.
  EXPECT_EQ(ChangeDocFields(Url(url.c_str()), fields), 8);
  EXPECT_EQ(LastError(), "Unknown field: inner");
  // One save came from the empty list and one from the rename; the refused call added none.
  EXPECT_EQ(provider_.saves.size(), 2u);
}

// The document is saved just when the parent's flag has to change.
TEST_F(SharedOpsTest, UpdateParentHasChildrenMatrix) {
  struct Case {
    bool check_catalog;
    bool catalog_lists_child;
    const char* hce;  // the parent's flag before
    bool saved;
    const char* after;
  };
  // Without the catalog check, an open child is reason enough to set the flag. With it, the
  // catalog decides: a listed child sets the flag, and no listed child clears it, as in the fifth
  // row, where "true" becomes an empty text.
  const Case cases[] = {
      {false, false, "", true, "true"}, {false, false, "true", false, "true"},
      {true, true, "", true, "true"},   {true, true, "true", false, "true"},
      {true, false, "true", true, ""},  {true, false, "", false, ""},
  };
  // Ids run on across rows, 10 and 11, then 12 and 13, so catalog records left by one row name a
  // parent that no later row uses.
  int64_t next = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.check_catalog ? "check " : "") +
                 (c.catalog_lists_child ? "listed " : "") + "hce=" + c.hce);
    const int64_t parent = next++;
    const std::string parent_url = Store(parent, "", c.hce);
    const std::string child_url = Store(next++, std::to_string(parent), "");
    if (c.catalog_lists_child) CatalogChildOf(parent);
    XmDoc* child = Open(child_url);
    // The log grows over all rows, so the count before the call is subtracted to get the saves of
    // this row.
    const size_t saves = provider_.saves.size();
    ASSERT_EQ(UpdateParentHasChildren(child, c.check_catalog), 0) << LastError();
    EXPECT_EQ(provider_.saves.size() - saves, c.saved ? 1u : 0u);
    EXPECT_EQ(provider_.stored[parent_url]["hce"], c.after);  // never "false"
  }
}

TEST_F(SharedOpsTest, UpdateParentHasChildrenRefusals) {
  // Node 5 names itself as its parent. It must be refused before any load, which the unchanged log
  // confirms.
  XmDoc* self = Open(Store(5, "5", ""));
  const size_t loads = provider_.loads.size();
  EXPECT_EQ(UpdateParentHasChildren(self, false), 3);
  EXPECT_EQ(provider_.loads.size(), loads);  // nothing opened
  XmDoc* root = Open(Store(6, "", ""));
  EXPECT_EQ(UpdateParentHasChildren(root, false), 0);  // no parent value
  // Nothing is stored under 99, so LoadDoc raises an error. The test asks for a failure without
  // fixing its status.
  XmDoc* orphan = Open(Store(7, "99", ""));
  EXPECT_NE(UpdateParentHasChildren(orphan, false), 0);  // the parent cannot be opened
}

// Here the flag is set on the open document itself, so the test reads its element and not the
// provider's store.
TEST_F(SharedOpsTest, SetHasChildrenFromCatalog) {
  XmDoc* parent = Open(Store(20, "", ""));
  ASSERT_EQ(SetHasChildrenFromCatalog(parent), 0);
  // With no child listed the flag has no value at all, rather than the value false.
  EXPECT_FALSE(parent->TopElem()->FindChildByName(Atom("hce"))->HasValue());
  CatalogChildOf(20);
  ASSERT_EQ(SetHasChildrenFromCatalog(parent), 0);
  BmStr text;
  parent->TopElem()->FindChildByName(Atom("hce"))->GetValueText(&text);
  EXPECT_EQ(TextOfStr(text), "true");
}

}  // namespace
