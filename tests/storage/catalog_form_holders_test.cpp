// Catalogs and object types hold their forms counted: a form the
// application drops stays while its catalog or object type does, and goes
// with it.
#include "catalog_fixture.h"
#include "forms/form_registry.h"
#include "forms/xm_form.h"
#include "storage/xm_catalog.h"

namespace {

class CatalogFormHoldersTest : public CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    // A database of the test's own, outside the registry, so that the
    // test can give back its catalogs and object types.
    db_ = new XmDb("cf");
  }
  void TearDown() override {
    if (db_ != nullptr) db_->Release();
    CatalogTest::TearDown();
  }

  // The retired forms of the test's folder still in the registry.
  uint64_t RetiredHere() {
    FormRegistry& registry = CurrentFormRegistry();
    std::lock_guard<std::recursive_mutex> guard(registry.formsLock);
    const std::string folder = TextOfStr(FileUrl("cf").ToText());
    uint64_t n = 0;
    for (XmForm* form : registry.retired) {
      n += TextOfStr(form->url.ToText()).rfind(folder, 0) == 0 ? 1 : 0;
    }
    return n;
  }
  void Reload() { DropCachedForms(TextOfStr(FileUrl("cf").ToText()) + "/*"); }
  Ref<XmForm> Fetch(const std::string& name) {
    Ref<XmForm> form;
    EXPECT_OK(FetchForm(FileUrl(name), nullptr, &form));
    return form;
  }
  // Gives back the catalogs of the test's database (its list keeps them
  // otherwise).
  void ReleaseCatalogs() {
    for (uint64_t i = 0; i < db_->catalogs.Count(); ++i) db_->catalogs.At(i)->Release();
  }

  XmDb* db_ = nullptr;
};

TEST_F(CatalogFormHoldersTest, CatalogKeepsItsDroppedFormUntilItGoes) {
  WriteForm("cf/list.xmd", CatalogFormXml("", R"(<METHOD NAME="MatchDoc" EXPR="false"/>)",
                                           R"(<name/><METHOD NAME="OnBuild" EXPR="1"/>)"));
  XmCatalog* catalog = nullptr;
  ASSERT_OK(db_->RegisterCatalog(Fetch("cf/list.xmd").get(), BmUrl(), &catalog));
  Reload();
  EXPECT_EQ(RetiredHere(), 1u);
  EXPECT_NE(catalog->recordElem->ChildByName("name"), nullptr);
  ReleaseCatalogs();  // the last holder: the form goes with it
  EXPECT_EQ(RetiredHere(), 0u);
}

TEST_F(CatalogFormHoldersTest, ObjectTypeKeepsItsFormsUntilTheDatabaseGoes) {
  ObjectModel = true;
  WriteForm("cf/person.xmd",
            R"(<QARSO-FORM><person><id TYPE="integer"/><name TYPE="string"/></person></QARSO-FORM>)");
  ASSERT_OK(db_->AddObjectType(Fetch("cf/person.xmd").get()));
  ASSERT_EQ(db_->objectTypes.count, 1u);
  // The object form and the catalog form made from it.
  Reload();
  EXPECT_EQ(RetiredHere(), 2u);
  EXPECT_NE(db_->objectTypes[0]->form->topElem, nullptr);
  ReleaseCatalogs();
  EXPECT_EQ(RetiredHere(), 1u);  // the object type still holds its form
  db_->Release();
  db_ = nullptr;
  EXPECT_EQ(RetiredHere(), 0u);
}

}  // namespace
