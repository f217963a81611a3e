// Catalogs over real documents: the documents test fixture (forms in a
// temporary folder, the script engine, an event probe) with a registry of
// databases of the test's own and the in-memory catalog as the "xdb" kind.
#pragma once

#include "documents/documents_fixture.h"
#include "documents/xm_doc_script.h"
#include "forms/form_source_hooks.h"
#include "memory_catalog.h"
#include "storage/catalog_update.h"
#include "storage/storage_hooks.h"
#include "storage/xm_db.h"
#include "storage/xm_db_registry.h"
#include "storage/xm_db_spec.h"

#ifndef ASSERT_OK
#define ASSERT_OK(expr) ASSERT_EQ(0, (expr)) << LastError()
#endif
#ifndef EXPECT_OK
#define EXPECT_OK(expr) EXPECT_EQ(0, (expr)) << LastError()
#endif

class CatalogTest : public DocumentsTest {
 protected:
  void SetUp() override {
    DocumentsTest::SetUp();
    registry_ = new XmDbRegistry();
    current_ = registry_;
    // Stands in for the application (src/app), which sets the real hook in the program.
    GetStorageAppHooks().current_db_registry = [] { return current_; };
    saved_form_hooks_ = GetFormSourceHooks();
    InstallStorageHooks();
    // Forms come from "file" URLs of a temporary folder here, which the
    // design-database check would refuse.
    GetFormSourceHooks().check_design_db = nullptr;
    RegisterXmCatalogMembers();
    ClearCatalogKinds();
    ASSERT_TRUE(RegisterCatalogKind("xdb", &MemoryCatalog::Open));
    MemoryCatalog::opened.clear();
    MemoryCatalog::opens = 0;
    MemoryCatalog::newStorageNeedsRebuild = true;
  }
  void TearDown() override {
    // The lists keep their catalogs for the life of a process; a test
    // gives them back.
    for (uint64_t i = 0; i < registry_->DbCount(); ++i) {
      XmDb* db = registry_->DbAt(i);
      for (uint64_t j = 0; j < db->catalogs.Count(); ++j) db->catalogs.At(j)->Release();
    }
    ClearCatalogKinds();
    GetCatalogUpdateHooks() = CatalogUpdateHooks();
    GetDocScriptHooks() = DocScriptHooks();
    GetStorageAppHooks() = StorageAppHooks();
    GetFormSourceHooks() = saved_form_hooks_;
    GetDocumentAppHooks().lds_client_mode = nullptr;
    current_ = nullptr;
    DocumentsTest::TearDown();
    delete registry_;
  }

  XmDb* Db(const char* name) {
    XmDb* db = nullptr;
    EXPECT_EQ(registry_->ObtainDb(BmStr::FromText(name), &db), 0);
    return db;
  }
  // Registers the catalog form file written under name.
  MemoryCatalog* Register(XmDb* db, const std::string& name, const std::string& xml,
                          const char* url = "") {
    WriteForm(name, xml);
    XmCatalog* catalog = nullptr;
    EXPECT_EQ(db->RegisterCatalog(Form(name), *url ? Url(url) : BmUrl(), &catalog), 0)
        << LastError();
    return static_cast<MemoryCatalog*>(catalog);
  }
  // A new unlisted document of the form file at the URL.
  DocRef NewDoc(const std::string& form_name, const char* url) {
    XmDoc* raw = nullptr;
    EXPECT_EQ(CreateNewDoc(Form(form_name), &raw, false, Url(url)), 0) << LastError();
    return DocRef::Adopt(raw);
  }
  static void SetField(XmDoc* doc, const char* name, const BmVariant& value) {
    XmElem* child = doc->TopElem()->FindChildByName(Atom(name));
    ASSERT_NE(child, nullptr) << name;
    ASSERT_EQ(child->SetValue(value), 0);
  }

  static inline XmDbRegistry* current_ = nullptr;
  XmDbRegistry* registry_ = nullptr;

 private:
  FormSourceHooks saved_form_hooks_;
};

// A catalog form of records rec (id plus extra children) under list, with
// the form-level text and attributes given.
inline std::string CatalogFormXml(const std::string& attrs, const std::string& form_children,
                                  const std::string& record_children) {
  return "<QARSO-FORM CATALOG=\"1\" " + attrs + ">" + form_children +
         "<list><rec MULTIPLE=\"1\"><id TYPE=\"integer\"/>" + record_children +
         "</rec></list></QARSO-FORM>";
}
