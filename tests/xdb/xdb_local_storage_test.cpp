// An object type kept in a block file under the real "x-local" scheme of a
// data database: the storage opens its own file under "/obj/", while the
// same URL from a script or a client stays refused.
#include <filesystem>

#include "storage/catalog_fixture.h"
#include "storage/db_url_schemes.h"
#include "storage/object_doc_url.h"
#include "storage/storage_file_path.h"
#include "xdb/xdb_storage.h"

namespace {

namespace fs = std::filesystem;

// The real scheme handlers run over a temporary data directory, so a URL meets the same mapping
// and the same refusal as in the program itself.
class XdbLocalStorageTest : public CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    ASSERT_TRUE(RegisterCatalogKind("xdb", &OpenXdbCatalog));
    registry_->dataDir = BmStr::FromText((dir_.path() / "data").c_str());
    ASSERT_OK(RegisterUrlSchemes());
    registry_->ObtainDbSpec(BmStr::FromText("db"))->data = true;
    ObjectModel = true;
    WriteForm("forms/person.xmd", R"(<QARSO-FORM STORAGE-TYPE="xdb"><person><id TYPE="integer"/>)"
                                  R"(<name TYPE="string" INDEXED="1"/></person></QARSO-FORM>)");
  }
  void TearDown() override {
    // The switch is global and would otherwise stay on for later tests in the same process.
    ObjectModel = false;
    CatalogTest::TearDown();
  }
  static BmUrl PersonUrl(int64_t id) {
    BmUrl url;
    MakeObjectDocUrl(&url, BmStr::FromText("db"), BmStr::FromText("person"), IntValue(id));
    return url;
  }
};

TEST_F(XdbLocalStorageTest, AnXdbTypeOpensItsFileUnderObj) {
  ASSERT_OK(Db("db")->AddObjectType(Form("forms/person.xmd")));
  // No document has been saved yet: adding the type alone creates the file, and the type person
  // gives the name persons.xdb.
  EXPECT_TRUE(fs::exists(dir_.path() / "data/db/obj/persons.xdb"));

  DocRef doc = NewDoc("forms/person.xmd", TextOfStr(PersonUrl(7).ToText()).c_str());
  SetField(doc.get(), "id", IntValue(7));
  SetField(doc.get(), "name", StrValue("Ann"));
  ASSERT_OK(SaveDoc(doc.get()));
  XmDoc* raw = nullptr;
  ASSERT_OK(Fetch(PersonUrl(7), &raw));
  DocRef back = DocRef::Adopt(raw);
  BmStr name;
  back->TopElem()->FindChildByName(Atom("name"))->GetValueText(&name);
  EXPECT_EQ(TextOfStr(name), "Ann");
}

TEST_F(XdbLocalStorageTest, OutsideMappingsOfObjStayRefused) {
  ASSERT_OK(Db("db")->AddObjectType(Form("forms/person.xmd")));
  const BmUrl file = Url("x-local://db/obj/persons.xdb");
  BmStr path;
  EXPECT_EQ(file.ToFilePath(&path), 8);
  EXPECT_EQ(LastError(), "Special path is prohibited: /obj/persons.xdb");
  TFile* stream = nullptr;
  // Reading through the URL must end with the same status and text as mapping it to a path.
  EXPECT_EQ(file.Load(UrlLoadOptions{}, &stream, nullptr), 8);
  EXPECT_EQ(LastError(), "Special path is prohibited: /obj/persons.xdb");
  // The lift ends with the storage's own mapping.
  ASSERT_OK(StorageUrlToFilePath(file, &path));
  EXPECT_EQ(fs::path(TextOfStr(path)), dir_.path() / "data/db/obj/persons.xdb");
  EXPECT_FALSE(StorageFileAccessActive());
  // The same URL object is asked before and after the storage's mapping, so 8 here shows that the
  // success was neither kept in the URL nor left switched on.
  EXPECT_EQ(file.ToFilePath(&path), 8);
}

}  // namespace
