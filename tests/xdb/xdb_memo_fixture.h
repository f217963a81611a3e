// Documents of the memo type, whose body is an EXT-DATA large string, kept
// in the type's catalog file and saved and fetched through the real
// SaveDoc and FetchDoc.
#pragma once

#include <string>

#include "documents/xm_doc.h"
#include "elements/element_settings.h"
#include "elements/xm_string.h"
#include "storage/catalog_fixture.h"
#include "storage/object_doc_url.h"
#include "x_local_files.h"
#include "xdb/xdb_storage.h"

class XdbMemoDocTest : public CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    ASSERT_TRUE(RegisterCatalogKind("xdb", &OpenXdbCatalog));
    LocalRoot() = dir_.path() / "data";
    ASSERT_EQ(RegisterUrlScheme("x-local", &NoLoad, &LocalToFilePath, nullptr, nullptr, nullptr),
              0);
    WriteForm("forms/memo.xmd",
              R"(<QARSO-FORM STORAGE-TYPE="xdb"><memo><id TYPE="integer"/>)"
              R"(<body TYPE="string" LARGE="1" EXT-DATA="1"/></memo></QARSO-FORM>)");
    saved_object_model_ = ObjectModel;
    saved_large_fields_ = LargeFieldsMode;
    ObjectModel = true;
    LargeFieldsMode = true;
    ASSERT_OK(Db("db")->AddObjectType(Form("forms/memo.xmd")));
  }
  void TearDown() override {
    ObjectModel = saved_object_model_;
    LargeFieldsMode = saved_large_fields_;
    CatalogTest::TearDown();
  }
  XdbStorage* Catalog() {
    ObjectTypeEntry* type = Db("db")->FindObjectType(Atom("memo"));
    return type != nullptr ? static_cast<XdbStorage*>(type->catalog) : nullptr;
  }
  static BmUrl MemoUrl(int64_t id = 1) {
    BmUrl url;
    MakeObjectDocUrl(&url, BmStr::FromText("db"), BmStr::FromText("memo"), IntValue(id));
    return url;
  }
  // The stored document read anew, not the listed one.
  DocRef FetchFresh(int64_t id = 1) {
    CurrentDocList().Clear();
    XmDoc* raw = nullptr;
    EXPECT_OK(Fetch(MemoUrl(id), &raw));
    return DocRef::Adopt(raw);
  }
  static XmString* Body(XmDoc* doc) {
    return static_cast<XmString*>(doc->TopElem()->FindChildByName(Atom("body")));
  }

  bool saved_object_model_ = false;
  bool saved_large_fields_ = false;
};
