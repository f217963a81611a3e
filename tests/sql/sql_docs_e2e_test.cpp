// End to end on PostgreSQL: an object document saved by SaveDoc and
// fetched by its x-db-obj URL through a newly started storage, with the
// real document layer and storage hooks.
#include <gtest/gtest.h>

#include <string>

#include "base/bm_block.h"
#include "elements/element_settings.h"
#include "forms/form_settings.h"
#include "sql/postgres_storage.h"
#include "sql_test_support.h"
#include "storage/catalog_fixture.h"
#include "storage/object_doc_url.h"

namespace {

// Saves a document through one storage and reads it back through a second one, so the values
// compared must have come from the database and not from the first storage's memory. SetUp creates
// a database for the test and registers the type "person"; StartStorage opens a storage on it and
// makes it the type's provider, so the storage started last serves the next SaveDoc or Fetch. At
// the end psql reads the rows directly, independently of the code that wrote them.
class SqlDocsEndToEndTest : public CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    SKIP_WITHOUT_PG(server_);
    // Set only after the skip check, so a skipped test leaves it empty and TearDown drops nothing.
    database_ = "t_docs_end_to_end";
    (void)RunPsql(server_, "postgres", "DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)");
    ASSERT_EQ(RunPsql(server_, "postgres", "CREATE DATABASE " + database_), "CREATE DATABASE");
    WriteForm("person.xmd",
              R"(<QARSO-FORM><person><id TYPE="integer"/><name TYPE="string" MAX-LEN="40"/>)"
              R"(<body TYPE="string" EXT-DATA="1"/><photo TYPE="binary" LARGE="0"/>)"
              R"(</person></QARSO-FORM>)");
    type_ = new ObjectTypeEntry;
    type_->name = Atom("person");
    type_->form = Form("person.xmd");
    ASSERT_EQ(Db("db")->objectTypes.Append(type_), 0);
    saved_object_model_ = ObjectModel;
    saved_large_fields_ = LargeFieldsMode;
    ObjectModel = true;
    LargeFieldsMode = true;
  }
  void TearDown() override {
    ObjectModel = saved_object_model_;
    LargeFieldsMode = saved_large_fields_;
    // The provider is a plain pointer to a storage owned by this class, so it is cleared before
    // the storages are destroyed.
    if (type_ != nullptr) type_->provider = nullptr;
    first_.reset();
    second_.reset();
    // Runs after both storages are gone; FORCE ends whatever connections to the database still
    // remain.
    if (!database_.empty()) {
      (void)RunPsql(server_, "postgres", "DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)");
    }
    CatalogTest::TearDown();
  }
  std::unique_ptr<PostgresStorage> StartStorage() {
    auto storage = std::make_unique<PostgresStorage>();
    // EXPECT is used because gtest's ASSERT macros can't be used in a function that returns a
    // value.
    EXPECT_EQ(InitPgStorage(storage.get(), server_, database_, Db("db")), 0) << LastError();
    EXPECT_EQ(storage->PrepareCatalogStorage(type_->form), 0) << LastError();
    type_->provider = storage.get();
    return storage;
  }

  PgServer server_;
  std::string database_;
  ObjectTypeEntry* type_ = nullptr;
  bool saved_object_model_ = false;
  bool saved_large_fields_ = false;
  std::unique_ptr<PostgresStorage> first_;
  std::unique_ptr<PostgresStorage> second_;
};

TEST_F(SqlDocsEndToEndTest, ASavedPersonIsFetchedEqual) {
  first_ = StartStorage();
  const char* url = "x-db-obj://db/person/0x7.xml";
  DocRef doc = NewDoc("person.xmd", url);
  BmVariant value;
  value.SetInteger(7);
  SetField(doc.get(), "id", value);
  value.SetText("Ann O'Neil");
  SetField(doc.get(), "name", value);
  // The body is declared with EXT-DATA, so its 1000 bytes go to the large fields table, as the
  // last query shows, and not into the row in persons.
  std::string body(1000, 'b');
  value.SetText(body.c_str());
  SetField(doc.get(), "body", value);
  BmStr photo;
  // A zero byte, a backslash, a quote and 0xFF: the length is given explicitly because the text
  // would otherwise end at the first byte.
  ASSERT_EQ(photo.AssignBytes("\x00\x5C\x27\xFF", 4), 0);
  value.SetString(photo);
  SetField(doc.get(), "photo", value);
  ASSERT_EQ(SaveDoc(doc.get()), 0) << LastError();

  second_ = StartStorage();
  XmDoc* fetched = nullptr;
  ASSERT_EQ(Fetch(Url(url), &fetched), 0) << LastError();
  DocRef held = DocRef::Adopt(fetched);
  auto text = [](XmDoc* d, const char* name) {
    XmElem* child = d->TopElem()->FindChildByName(Atom(name));
    BmVariant v;
    EXPECT_EQ(child->GetValue(&v), 0);
    BmStr t = v.ToStr();
    // Built from the length, so that the zero byte in the photo doesn't cut the comparison short.
    return std::string(t.Text(), t.length);
  };
  for (const char* name : {"id", "name", "body", "photo"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(text(fetched, name), text(doc.get(), name));
  }
  EXPECT_EQ(text(fetched, "photo"), std::string("\x00\x5C\x27\xFF", 4));
  EXPECT_EQ(RunPsql(server_, database_, "SELECT id, name, encode(photo, 'hex') FROM persons"),
            "7|Ann O'Neil|005c27ff");
  EXPECT_EQ(
      RunPsql(server_, database_, "SELECT doc_id, length(data) FROM \"(qarso_large_fields)\""),
      "7|1000");
}

}  // namespace
