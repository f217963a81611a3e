// A block-file catalog registered in an application of the test's own, so
// that queries naming it bind to it and are planned; the application
// hooks are put back afterwards.
#pragma once

#include <string>

#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/ref.h"
#include "documents/document_hooks.h"
#include "elements/object_model_hooks.h"
#include "forms/form_source_hooks.h"
#include "storage/xm_db.h"
#include "storage/xm_db_registry.h"
#include "xq_catalog_fixture.h"

// Fills a small staff catalog through the base fixture's storage, then makes a new application
// current and lists that storage in its "data" database, so a query naming staff can resolve to
// it. Tests then work at two depths: one helper only parses a text and reports how it bound, the
// other also evaluates it and hands back a result that a third turns into text. The current
// application, the tenant mode and the hooks are process-wide state, so teardown has to undo each
// of them before the base fixture goes down.
inline constexpr char kStaffForm[] =
    "<QARSO-FORM CATALOG=\"1\"><METHOD NAME=\"MatchDoc\" EXPR=\"false\"/><staff>"
    "<member MULTIPLE=\"1\"><METHOD NAME=\"OnBuild\" EXPR=\"1\"/>"
    "<id TYPE=\"integer\"/><boss TYPE=\"integer\"/><name TYPE=\"string\"/>"
    "<tag TYPE=\"string\" MULTIPLE=\"1\"/>"
    "<METHOD NAME=\"Label\" EXPR=\"return this.name;\" DEPENDS=\"boss\"/>"
    "</member></staff></QARSO-FORM>";

class XqCatalogPlannerTest : public XqCatalogTest {
 protected:
  const char* FormText() const override { return kStaffForm; }
  void SetUp() override {
    XqCatalogTest::SetUp();
    Fill();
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
    // This extra reference goes with the catalog list. TearDown drops it through db_->catalogs,
    // apart from the one the base fixture holds in storage_.
    storage_->AddRef();
    ASSERT_OK(db_->ListCatalog(storage_));
  }
  void TearDown() override {
    // db_ was obtained from app_, so its catalogs are released while app_ is still held.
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
  // Runs before the application exists: an override can use storage_, but app_ and db_ are still
  // empty. The default rows form a chain, 3 to 2 to 1, and Ann's boss 0 matches no id.
  virtual void Fill() {
    Put(1, 0, "Ann");
    Put(2, 1, "Bob");
    Put(3, 2, "Cid");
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
    // Parsing alone settles the binding, so nothing is evaluated here.
    if (root->kind != kXqCatalogFlwor) return "unbound";
    std::string out = "bound:";
    for (uint64_t atom : root->fieldNames) {
      out += std::string(" ") +
             (atom == NameAtomTable::kNoAtom ? "?" : MemberNameTable().GetName(atom).Text());
    }
    return out;
  }
  // The planner's result object for text (one reference), null on failure.
  BmObject* Plan(const std::string& text) {
    XqNodePtr root;
    EXPECT_OK(ParseXQuery(BmStr::FromText(text.c_str()), &root));
    EXPECT_EQ(root->kind, kXqCatalogFlwor) << text;
    BmObject* result = nullptr;
    XqEvalContext context;
    EXPECT_OK(context.Evaluate(BmStr::FromText(text.c_str()), root.get(), &result)) << text;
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
      // GetNext leaves a reference in value for each record; it is dropped once the text is built.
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

