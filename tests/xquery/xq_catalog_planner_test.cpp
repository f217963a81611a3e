// Which FLWORs bind to their catalog, which fields a record subset asks
// for, and the planner's first rules over a block-file catalog registered
// in an application of the test's own: where false(), the bare walk (the
// catalog itself or a field subset), and the in-memory road.
#include <string>
#include <vector>

#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/ref.h"
#include "documents/document_hooks.h"
#include "elements/object_model_hooks.h"
#include "forms/form_source_hooks.h"
#include "storage/xm_db_registry.h"
#include "script/js_array.h"
#include "storage/xm_db.h"
#include "elements/elem_fields.h"
#include "xdb/xdb_total_enumerator.h"
#include "xq_catalog_fixture.h"

namespace {

constexpr char kForm[] =
    "<QARSO-FORM CATALOG=\"1\"><METHOD NAME=\"MatchDoc\" EXPR=\"false\"/><staff>"
    "<member MULTIPLE=\"1\"><METHOD NAME=\"OnBuild\" EXPR=\"1\"/>"
    "<id TYPE=\"integer\"/><boss TYPE=\"integer\"/><name TYPE=\"string\"/>"
    "<tag TYPE=\"string\" MULTIPLE=\"1\"/>"
    "<METHOD NAME=\"Label\" EXPR=\"return this.name;\" DEPENDS=\"boss\"/>"
    "</member></staff></QARSO-FORM>";

class XqCatalogPlannerTest : public XqCatalogTest {
 protected:
  const char* FormText() const override { return kForm; }
  void SetUp() override {
    XqCatalogTest::SetUp();
    Put(1, 0, "Ann");
    Put(2, 1, "Bob");
    Put(3, 2, "Cid");
    // The application hooks are put back afterwards: later suites keep
    // their own registries.
    saved_storage_ = GetStorageAppHooks();
    saved_documents_ = GetDocumentAppHooks();
    saved_forms_ = GetFormSourceHooks();
    saved_object_model_ = GetObjectModelHooks();
    InstallAppHooks();
    app_ = Ref<XmApplication>::Adopt(new XmApplication());
    MultiTenantMode = true;
    SetCurrentApplication(app_.get());
    ASSERT_OK(app_->ObtainDb(BmStr::FromText("data"), &db_));
    storage_->AddRef();
    ASSERT_OK(db_->ListCatalog(storage_));
  }
  void TearDown() override {
    for (uint64_t i = 0; i < db_->catalogs.Count(); ++i) db_->catalogs.At(i)->Release();
    app_->sharedDocs.Clear();
    SetCurrentApplication(nullptr);
    MultiTenantMode = false;
    app_ = Ref<XmApplication>();
    GetStorageAppHooks() = saved_storage_;
    GetDocumentAppHooks() = saved_documents_;
    GetFormSourceHooks() = saved_forms_;
    GetObjectModelHooks() = saved_object_model_;
    XqCatalogTest::TearDown();
  }
  void Put(int64_t id, int64_t boss, const char* name) {
    XmElem* record = NewRecord(id);
    Set(record, "boss", IntValue(boss));
    Set(record, "name", StrValue(name));
    ASSERT_OK(storage_->ProcessRecord(record, false));
  }
  // "bound:" and the field names, or "unbound".
  static std::string Binding(const char* text) {
    XqNodePtr root;
    if (ParseXQuery(BmStr::FromText(text), &root) != 0) return "syntax error";
    if (root->kind != kXqCatalogFlwor) return "unbound";
    std::string out = "bound:";
    for (uint64_t atom : root->fieldNames) out += std::string(" ") + MemberNameTable().GetName(atom).Text();
    return out;
  }
  // The planner's result object for text (one reference), null on failure.
  BmObject* Plan(const char* text) {
    XqNodePtr root;
    EXPECT_OK(ParseXQuery(BmStr::FromText(text), &root));
    EXPECT_EQ(root->kind, kXqCatalogFlwor) << text;
    BmObject* result = nullptr;
    EXPECT_OK(context_.Evaluate(BmStr::FromText(text), root.get(), &result));
    return result;
  }
  // Each record's children as "name=value" joined by ' ', records by '|'.
  static std::string Records(BmObject* sequence) {
    std::string out;
    BmVariant value;
    uint64_t position = 0;
    uint64_t next = 0;
    while (sequence->GetNext(position, &value, &next) == 0) {
      position = next;
      auto* record = static_cast<XmElem*>(value.object);
      std::string line;
      for (uint64_t i = 0; i < record->Children.count; ++i) {
        BmVariant child;
        child.SetObject(record->Children.data[i]);
        line += (line.empty() ? "" : " ") + ValueText(child, false);
      }
      out += (out.empty() ? "" : "|") + line;
      ReleaseValueObject(value);
      value.SetUndefined();
    }
    return out;
  }

  Ref<XmApplication> app_;
  XmDb* db_ = nullptr;
  StorageAppHooks saved_storage_;
  DocumentAppHooks saved_documents_;
  FormSourceHooks saved_forms_;
  ObjectModelHooks saved_object_model_;
};

TEST_F(XqCatalogPlannerTest, OneForOverACatalogReturningItsRecordsBinds) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"for $e in staff return $e", "bound:"},
      {"for $e in staff where $e/id > 1 order by $e/name return $e", "bound:"},
      // The requested order stays; the method's DEPENDS name follows.
      {"for $e in staff return $e/Fields('name', 'id')", "bound: name id boss"},
      {"for $e in staff return $e/Fields('boss')", "bound: boss"},
      {"for $e in staff return $e/Fields('name', 1)", "unbound"},
      {"for $e in staff return $e/name", "unbound"},
      {"for $e in staff return $f", "unbound"},
      {"for $e in staff, $f in staff return $e", "unbound"},
      {"for $e at $i in staff return $e", "unbound"},
      {"let $e := staff return $e", "unbound"},
      {"for $e in nothing_here return $e", "unbound"},
      // A name no form declares is not made an atom by a query text.
      {"for $e in staff return $e/Fields('zq_never_declared_name')", "unbound"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(Binding(text), expected) << text;
}

TEST_F(XqCatalogPlannerTest, HierarchyQueriesAskForTheLevelFields) {
  const std::string fields = Binding("for $e in staff order by $e/Hier() return $e/Fields('name')");
  EXPECT_TRUE(fields == "bound: name boss __hlevel __hcc" || fields == "bound: name boss hlevel hce")
      << fields;
}

TEST_F(XqCatalogPlannerTest, FalseWhereAndBareWalksNeedNoRecords) {
  BmObject* none = Plan("for $e in staff where false() order by $e/Hier() return $e");
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(Records(none), "");
  EXPECT_TRUE(none->IsHierarchical());
  none->Release();
  BmObject* flat = Plan("for $e in staff where false() return $e");
  EXPECT_FALSE(flat->IsHierarchical());
  flat->Release();

  BmObject* whole = Plan("for $e in staff return $e");
  EXPECT_EQ(whole, storage_);
  whole->Release();

  BmObject* subset = Plan("for $e in staff return $e/Fields('name')");
  EXPECT_STREQ(subset->GetClassName().Text(), "XdbTotalEnumerator");
  EXPECT_EQ(Records(subset), "name=Ann boss=0|name=Bob boss=1|name=Cid boss=2");
  subset->Release();
}

TEST_F(XqCatalogPlannerTest, OtherQueriesRunInMemory) {
  BmObject* result = Plan("for $e in staff where $e/boss > 0 order by $e/name descending return $e");
  EXPECT_EQ(Records(result), "id=3 boss=2 name=Cid|id=2 boss=1 name=Bob");
  result->Release();
  EXPECT_EQ(Run("for $e in staff where $e/id != 2 order by $e/id return $e/Fields('id')"),
            "member,member");
  // The semi-join's own catalog query is answered now, record by record.
  EXPECT_EQ(Run("for $p in staff where some $q in staff satisfies $q/id = $p/boss "
                "order by $p/id return $p/name"),
            "name=Bob,name=Cid");
}

TEST_F(XqCatalogPlannerTest, FieldSubsetsKeepTheRequestedOrder) {
  XmElem* record = NewRecord(9);
  Set(record, "name", StrValue("Dan"));
  ASSERT_OK(AddInstance(record, "tag")->SetValue(StrValue("x")));
  TArray<uint64_t> fields;
  for (const char* name : {"tag", "name", "Label", "zq_absent", "id"}) {
    ASSERT_OK(fields.Append(AtomOf(name)));
  }
  ASSERT_OK(AddInstance(record, "tag")->SetValue(StrValue("y")));
  XmElem* copy = nullptr;
  ASSERT_OK(CreateFieldsCopy(record, fields, &copy));
  // Both instances of the MULTIPLE field, then name and id; the method and
  // the unknown name make nothing.
  EXPECT_EQ(Values(copy, false), "tag=x,tag=y,name=Dan,id=9");
  copy->Release();
  XmElem* same = nullptr;
  ASSERT_OK(CreateFieldsCopy(record, TArray<uint64_t>(), &same));
  EXPECT_EQ(same, record);
  same->Release();

  // The skeleton: a method or MULTIPLE name makes nothing, an unknown one fails.
  XmElem* skeleton = nullptr;
  TArray<uint64_t> known;
  for (const char* name : {"name", "Label", "tag", "id"}) ASSERT_OK(known.Append(AtomOf(name)));
  ASSERT_OK(CreateFieldsElem(record->FormElem, known, &skeleton));
  EXPECT_EQ(Values(skeleton, false), "name,id");
  skeleton->Release();
  ClearThreadError();
  EXPECT_EQ(CreateFieldsElem(record->FormElem, fields, &skeleton), 8);
  EXPECT_EQ(xqeval::Failure(8), "!8 No such field: zq_absent");
  record->Release();
}

}  // namespace
