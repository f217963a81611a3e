// Object documents, static URLs and large fields on the PostgreSQL test
// server; psql reads the stored rows on its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/bm_block.h"
#include "base/name_atom_table.h"
#include "base/t_read_buf_file.h"
#include "documents/doc_load_options.h"
#include "documents/xm_doc.h"
#include "elements/xm_elem.h"
#include "host/url_array.h"
#include "pg_database_fixture.h"
#include "script/js_global_object.h"
#include "sql/sql_catalog.h"
#include "sql_elem_support.h"
#include "sql_object_form.h"
#include "storage/object_doc_url.h"
#include "storage/xm_db.h"

namespace {

// Writes and reads documents, static URLs, large fields and arrays through a storage on a real
// server, checking results both through the storage and with psql. Each fixture registers an
// object type with a database object, starts a storage on it and prepares the type's table before
// the test runs. Captured "sql-query" log lines show which statements were chosen, such as an
// insert or an update after the lookup. Status 4 stands for something not found and 8 for a
// refused request.
std::string Bytes(const BmBlock& block) {
  return std::string(reinterpret_cast<const char*>(block.data), block.size);
}

// A block holding the bytes, alive for the statement.
struct BlockOf : BmBlock {
  explicit BlockOf(const std::string& bytes) {
    uint64_t written = 0;
    // gtest's ASSERT macros can't be used in a constructor, so a failed write is only reported and
    // the test goes on.
    EXPECT_EQ(Write(bytes.data(), bytes.size(), &written), 0);
  }
};

// Documents of the type "person" on a storage whose database knows it.
class PgDocsTest : public PgDatabaseTest {
 protected:
  // Runs once, ahead of every SetUp of the suite, so it is done before the full text expression is
  // compiled.
  static void SetUpTestSuite() { ASSERT_EQ(InitScriptEnvironments(), 0); }
  void SetUp() override {
    PgDatabaseTest::SetUp();
    // A skip in the base class returns only from the base's SetUp, so it has to be checked here
    // before anything uses the server.
    if (IsSkipped()) return;
    person_.Add(kFormElemInteger, "id");
    person_.AddString("name", 40);
    person_.Add(kFormElemString, "photo")->settings.str.binary = true;
    person_.Add(kFormElemInteger, "tags")->multiplicity = kFormElemMultiple;
    person_.Add(kFormElemBool, "active");
    // This temporary field gets no column of its own. The value of its expression is written to
    // the "(ft_extra)" column, and its 300 characters are meant to exceed the limit there.
    XmFormElem* extra = person_.Add(kFormElemString, "ftx");
    extra->temp = true;
    extra->ftExpr = CompileExpr(("'" + std::string(300, 'a') + "'").c_str());
    person_.form()->hasFtExprs = true;
    auto* type = new ObjectTypeEntry;
    type->name = MemberNameTable().InternText("person");
    type->form = person_.form();
    // The type must be known to the database object before the storage is started on it.
    ASSERT_EQ(db_object_.objectTypes.Append(type), 0);
    storage_ = Start(&db_object_);
    ASSERT_OK(storage_->PrepareCatalogStorage(person_.form()));
  }
  // Binding the form gives the document its fields, so Set can find them by name. Documents to be
  // loaded are made without this, as loading binds them.
  Ref<XmDoc> NewPerson(const char* url) {
    Ref<XmDoc> doc = Ref<XmDoc>::Adopt(XmDoc::New());
    doc->Url = UrlOf(url);
    EXPECT_EQ(doc->BindForm(person_.form(), 0), 0) << GetLastRaisedMessageForTest();
    return doc;
  }
  static void Set(XmDoc* doc, const char* name, const BmVariant& value) {
    XmElem* child = doc->TopElem()->FindChildByName(MemberNameTable().InternText(name));
    ASSERT_NE(child, nullptr) << name;
    ASSERT_EQ(child->SetValue(value), 0) << GetLastRaisedMessageForTest();
  }
  // Binary fields are read as bytes so that a zero byte survives; other values go through Text()
  // and would end at one. The bracketed results tell a missing field from a value that can't be
  // read.
  static std::string Get(XmDoc* doc, const char* name) {
    XmElem* child = doc->TopElem()->FindChildByName(MemberNameTable().InternText(name));
    if (child == nullptr) return "(none)";
    BmBlock bytes;
    if (child->FormElem->settings.str.binary) {
      EXPECT_EQ(child->WriteBinaryTo(&bytes), 0);
      return Bytes(bytes);
    }
    BmVariant value;
    if (child->GetValue(&value) != 0) return "(no value)";
    return value.ToStr().Text();
  }

  // Declared before the reference below, which is bound to the object held here; members are
  // initialised in the order of declaration.
  Ref<XmDb> db_ref_ = Ref<XmDb>::Adopt(new XmDb("db"));
  XmDb& db_object_ = *db_ref_.get();
  ObjectForm person_{"person"};
  PostgresStorage* storage_ = nullptr;
};

TEST_F(PgDocsTest, ARowIsInsertedThenUpdatedAndReadBack) {
  Ref<XmDoc> doc = NewPerson("x-db-obj://db/person/0x1A.xml");
  BmVariant v;
  v.SetInteger(26);
  Set(doc.get(), "id", v);
  v.SetText("O'Brien");
  Set(doc.get(), "name", v);
  BmStr photo;
  ASSERT_OK(photo.AssignBytes("\x00\x5C\x27\xFF", 4));
  v.SetString(photo);
  Set(doc.get(), "photo", v);
  ScopedLogCapture log;
  ASSERT_OK(storage_->PutDoc(doc.get()));
  std::vector<std::string> first = log.TextsOf("sql-query");
  // PutDoc first looks the row up and then picks the insert or the update, so each save makes two
  // statements.
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0], "SELECT \"id\" FROM \"persons\" WHERE \"id\" = 26");
  // The number is written inline while the text and bytes are passed as parameters. The multiple
  // field "tags" comes after the single ones, and the extra text comes last.
  EXPECT_EQ(
      first[1],
      "INSERT INTO \"persons\" (\"id\",\"name\",\"photo\",\"active\",\"tags\",\"(ft_extra)\") "
      "VALUES (26,$1,$2,NULL,NULL,$3)");
  // The 300 characters have been cut to 255, and "tags" without items is stored as NULL and not as
  // an empty array.
  EXPECT_EQ(Psql("SELECT id, name, encode(photo, 'hex'), tags IS NULL, length(\"(ft_extra)\") "
                 "FROM persons"),
            "26|O'Brien|005c27ff|t|255");

  v.SetText("Smith");
  Set(doc.get(), "name", v);
  ScopedLogCapture second;
  // The row exists now, so the same call must choose an update.
  ASSERT_OK(storage_->PutDoc(doc.get()));
  std::vector<std::string> update = second.TextsOf("sql-query");
  ASSERT_EQ(update.size(), 2u);
  EXPECT_EQ(update[1].rfind("UPDATE \"persons\" SET \"name\"=$1,\"photo\"=$2,\"active\"=", 0), 0u)
      << update[1];
  EXPECT_NE(update[1].find(" WHERE \"id\" = 26"), std::string::npos);

  // A fresh document through a storage started anew reads the same row.
  PostgresStorage* restarted = Start(&db_object_);
  Ref<XmDoc> loaded = Ref<XmDoc>::Adopt(XmDoc::New());
  loaded->Url = UrlOf("x-db-obj://db/person/0x1A.xml");
  ScopedLogCapture load;
  ASSERT_OK(restarted->LoadDoc(loaded.get(), DocLoadOptions()));
  // Here the columns follow the form's order, with "tags" before "active". The extra text is not
  // read back, as no field holds it.
  EXPECT_EQ(
      load.TextsOf("sql-query").back(),
      "SELECT \"id\",\"name\",\"photo\",\"tags\",\"active\" FROM \"persons\" WHERE \"id\" = 26");
  EXPECT_EQ(Get(loaded.get(), "name"), "Smith");
  EXPECT_EQ(Get(loaded.get(), "photo"), std::string("\x00\x5C\x27\xFF", 4));
}

TEST_F(PgDocsTest, ExtraTextIsCutBeforeASplitCharacter) {
  // 254 ASCII bytes, then a two-byte character across the 255-byte limit.
  const std::string text = std::string(254, 'a') + "\xC3\xA4" + std::string(44, 'b');
  // Replaced after the table was prepared, which works because the expression is evaluated when
  // the document is saved.
  for (XmFormElem* child : person_.top()->children) {
    if (child->name == MemberNameTable().InternText("ftx")) {
      child->ftExpr = CompileExpr(("'" + text + "'").c_str());
    }
  }
  Ref<XmDoc> doc = NewPerson("x-db-obj://db/person/0x1B.xml");
  BmVariant v;
  v.SetInteger(27);
  Set(doc.get(), "id", v);
  ASSERT_OK(storage_->PutDoc(doc.get()));
  // Counts bytes and not characters. The two-byte character would end at byte 256, so it is left
  // out whole and 254 bytes remain; a cut at 255 would leave half of it, which is not valid UTF-8.
  EXPECT_EQ(Psql("SELECT octet_length(\"(ft_extra)\"), \"(ft_extra)\" = repeat('a', 254) "
                 "FROM persons WHERE id = 27"),
            "254|t");
}

TEST_F(PgDocsTest, MissingRowsAndUnknownTypes) {
  Ref<XmDoc> doc = Ref<XmDoc>::Adopt(XmDoc::New());
  doc->Url = UrlOf("x-db-obj://db/person/0x2.xml");
  // A missing row is reported as 4, and the document is left without a form.
  EXPECT_EQ(storage_->LoadDoc(doc.get(), DocLoadOptions()), 4);
  EXPECT_EQ(doc->Form, nullptr);

  Ref<XmDoc> other = Ref<XmDoc>::Adopt(XmDoc::New());
  other->Url = UrlOf("x-db-obj://db/nobody/0x2.xml");
  ScopedLogCapture log;
  EXPECT_EQ(storage_->LoadDoc(other.get(), DocLoadOptions()), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Unregistered object type: 'nobody'");
  // The unknown type is refused before any statement is sent.
  EXPECT_TRUE(log.TextsOf("sql-query").empty());

  // Deleting a row that doesn't exist counts as success; the statement is sent all the same.
  EXPECT_EQ(storage_->DeleteDoc(UrlOf("x-db-obj://db/person/0x2.xml"), nullptr, 0), 0);
  EXPECT_EQ(log.TextsOf("sql-query").back(), "DELETE FROM \"persons\" WHERE id = 2");
}

TEST_F(PgDocsTest, StaticUrlsRoundTrip) {
  // Both contents hold a zero byte, hence the explicit lengths: 3 + 2 + 4 bytes here and 2 + 6 in
  // the next one.
  std::string first("<a>\x00\x01</a>", 9);
  std::string second("\xFF\x00second", 8);
  BmUrl url = UrlOf("x-local://db/it's.xml");
  ScopedLogCapture log;
  ASSERT_OK(storage_->PutUrl(url, BlockOf(first)));
  ASSERT_OK(storage_->PutUrl(url, BlockOf(second)));
  BmBlock loaded;
  ASSERT_OK(storage_->LoadUrl(url, &loaded));
  EXPECT_EQ(Bytes(loaded), second);
  std::vector<std::string> sql = log.TextsOf("sql-query");
  // Two saves of a lookup and a write each, then one load. The writes are therefore at 1, an
  // insert, and at 3, an update of the same path.
  ASSERT_EQ(sql.size(), 5u);
  EXPECT_EQ(sql[1],
            "INSERT INTO \"(qarso_static_urls)\"(\"path\",\"data\") VALUES ('/it''s.xml',$1)");
  EXPECT_EQ(sql[3], "UPDATE \"(qarso_static_urls)\" SET data=$1 WHERE \"path\" = '/it''s.xml'");
  for (const std::string& s : sql) EXPECT_NE(s.find("'/it''s.xml'"), std::string::npos) << s;
  EXPECT_EQ(Psql("SELECT encode(data, 'hex') FROM \"(qarso_static_urls)\""), "ff007365636f6e64");

  // One file directly in the folder, one in a subfolder and one whose name merely starts like the
  // folder's. Only the first may be listed.
  for (const char* path : {"/forms/a.xml", "/forms/sub/b.xml", "/formsx.xml"}) {
    ASSERT_OK(storage_->PutUrl(UrlOf((std::string("x-local://db") + path).c_str()), BlockOf("d")));
  }
  TArray<BmUrl*> listed;
  ASSERT_OK(storage_->ListUrls(UrlOf("x-local://db/forms"), &listed));
  ASSERT_EQ(listed.count, 1u);
  EXPECT_STREQ(listed[0]->ToText().Text(), "x-local://db/forms/a.xml");
  ClearUrlArray(&listed);

  TArray<BmStr*> paths;
  TArray<BmBlock*> blocks;
  // With 0 only the paths are returned, in sorted order, and the block array stays empty; with 1
  // the contents come too.
  ASSERT_OK(storage_->EnumUrls(0, &paths, &blocks));
  std::vector<std::string> texts;
  for (BmStr* p : paths) texts.push_back(p->Text());
  EXPECT_EQ(texts, (std::vector<std::string>{"/forms/a.xml", "/forms/sub/b.xml", "/formsx.xml",
                                             "/it's.xml"}));
  EXPECT_EQ(blocks.count, 0u);
  ASSERT_OK(storage_->EnumUrls(1, &paths, &blocks));
  ASSERT_EQ(blocks.count, 4u);
  // Blocks and paths run in parallel, so the fourth block belongs to "/it's.xml".
  EXPECT_EQ(Bytes(*blocks[3]), second);
  FreeStrArray(&paths);
  ASSERT_OK(ResizeBlockArray(&blocks, 0));
  blocks.Free();

  // The slash and 255 letters make a path of 256 characters, which is refused with 8.
  EXPECT_EQ(
      storage_->PutUrl(UrlOf(("x-local://db/" + std::string(255, 'p')).c_str()), BlockOf("x")), 8);
  ASSERT_OK(storage_->DeleteUrl(url));
  EXPECT_EQ(storage_->LoadUrl(url, &loaded), 4);
}

TEST_F(PgDocsTest, ASingleBytePathIsStoredAndFoundInTheServerEncoding) {
  // The code page applies to the whole process. The results are therefore collected first and
  // checked only after it is restored, so a failed assertion can't leave 1251 set for later tests.
  uint64_t saved = ProcessCodePage;
  SetProcessCodePage(1251);
  // "/Мир.xml" in windows-1251.
  BmUrl url = UrlOf("x-local://db/\xCC\xE8\xF0.xml");
  int put = storage_->PutUrl(url, BlockOf("body"));
  BmBlock loaded;
  int load = storage_->LoadUrl(url, &loaded);
  TArray<BmUrl*> listed;
  int list = storage_->ListUrls(UrlOf("x-local://db/"), &listed);
  SetProcessCodePage(saved);
  ASSERT_OK(put);
  ASSERT_OK(load);
  EXPECT_EQ(Bytes(loaded), "body");
  EXPECT_EQ(list, 0);
  ClearUrlArray(&listed);
  // The three single bytes are stored as three two-byte UTF-8 characters.
  EXPECT_EQ(Psql("SELECT path FROM \"(qarso_static_urls)\""), "/\xD0\x9C\xD0\xB8\xD1\x80.xml");
}

TEST_F(PgDocsTest, LargeFields) {
  BmUrl owner = UrlOf("x-db-obj://db/person/0x2A.xml");
  TReadBufFile first("one", 3);
  uint64_t id = 0;
  // With 0 passed as the id, the storage inserts a row and returns an id of its own choosing.
  ASSERT_OK(storage_->PutLargeField(owner, BmStr(), 0, &first, Str("text/html"), &id));
  EXPECT_NE(id, 0u);
  ScopedLogCapture log;
  TReadBufFile second("two\x00", 4);
  uint64_t again = 0;
  // Passing the returned id back overwrites that row and does not add another.
  ASSERT_OK(storage_->PutLargeField(owner, BmStr(), id, &second, Str("text/html"), &again));
  EXPECT_EQ(again, id);
  // The update stores an empty plain text, although the content type is text/html.
  EXPECT_EQ(log.TextsOf("sql-query").back(),
            "UPDATE \"(qarso_large_fields)\" SET data=$1,plain_text='' WHERE id = " +
                std::to_string(static_cast<int64_t>(id)));
  // The brackets make stray blanks around the path visible. 0x2A in the owner's URL is stored as
  // 42, and the trailing zero byte is kept.
  EXPECT_EQ(Psql("SELECT doc_id, '[' || doc_url_path || ']', encode(data, 'hex'), suffix, "
                 "plain_text FROM \"(qarso_large_fields)\""),
            "42|[person]|74776f00||");

  TReadBufFile third("3", 1);
  uint64_t chosen = 0;
  // An id that is not in the table yet is used as given for the new row. This owner is no object
  // document, so it has no doc_id and its whole path is stored.
  ASSERT_OK(storage_->PutLargeField(UrlOf("x-local://db/pages/p.xml"), BmStr(), 777, &third,
                                    BmStr(), &chosen));
  EXPECT_EQ(chosen, 777u);
  EXPECT_EQ(
      Psql("SELECT doc_id IS NULL, doc_url_path FROM \"(qarso_large_fields)\" WHERE id = 777"),
      "t|/pages/p.xml");

  BmBlock out;
  ASSERT_OK(storage_->LoadLargeField(owner, id, BmStr(), 0, &out));
  EXPECT_EQ(Bytes(out), std::string("two\x00", 4));
  BmBlock none;
  // A missing field gives 4 and leaves the block empty, while deleting it in the next lines
  // succeeds.
  EXPECT_EQ(storage_->LoadLargeField(owner, 5, BmStr(), 0, &none), 4);
  EXPECT_EQ(none.size, 0u);
  EXPECT_EQ(storage_->DeleteLargeField(owner, 5), 0);
  ASSERT_OK(storage_->DeleteLargeField(owner, id));
  EXPECT_EQ(storage_->LoadLargeField(owner, id, BmStr(), 0, &none), 4);
}

// The catalog over the type's table serves a small table from its record
// cache: a row saved, changed or deleted through the storage must show in
// the catalog's next answer, not after a restart.
TEST_F(PgDocsTest, TheFullyCachedCatalogFollowsSavesAndDeletes) {
  ObjectForm catalog_form("persons");
  XmFormElem* record = catalog_form.Add(kFormElemRecord, "person");
  record->multiplicity = kFormElemMultiple;
  catalog_form.Add(kFormElemInteger, "id", record);
  catalog_form.Add(kFormElemString, "name", record);
  XmCatalog* made = nullptr;
  ASSERT_OK(storage_->CreateCatalog(&db_object_, catalog_form.form(), &made));
  Ref<SqlCatalog> catalog = Ref<SqlCatalog>::Adopt(static_cast<SqlCatalog*>(made));
  // Checked before anything else, because in another mode the answers below would say nothing
  // about the record cache.
  ASSERT_EQ(catalog->mode, 2u);
  ASSERT_OK(db_object_.ListCatalog(catalog.get()));

  auto size = [](SqlCatalog* c) {
    // Starts at 99 so that a call which leaves the count alone can't pass for an empty catalog.
    uint64_t count = 99;
    EXPECT_EQ(c->GetSize(&count), 0) << GetLastRaisedMessageForTest();
    return count;
  };
  // A failed lookup is returned as text, so that "status 4" can be compared like a name. The
  // record found is released here, after its text has been copied.
  auto name_of = [&](int64_t id) {
    BmVariant key;
    key.SetInteger(id);
    BmObject* found = nullptr;
    int status = catalog->FindByKey(key, 0, &found);
    if (status != 0) return "status " + std::to_string(status);
    XmElem* field =
        static_cast<XmElem*>(found)->FindChildByName(MemberNameTable().InternText("name"));
    BmVariant value;
    std::string text =
        field != nullptr && field->GetValue(&value) == 0 ? value.ToStr().Text() : "?";
    found->Release();
    return text;
  };
  // Asking while the table is still empty lets the catalog fill its cache first; the saves below
  // must then change an answer that was already given.
  EXPECT_EQ(size(catalog.get()), 0u);

  Ref<XmDoc> doc = NewPerson("x-db-obj://db/person/0x7.xml");
  BmVariant v;
  v.SetInteger(7);
  Set(doc.get(), "id", v);
  v.SetText("Ada");
  Set(doc.get(), "name", v);
  ASSERT_OK(storage_->PutDoc(doc.get()));
  EXPECT_EQ(size(catalog.get()), 1u);
  EXPECT_EQ(name_of(7), "Ada");

  // The number of rows stays at 1 here, so only the name can show that the cached record was
  // replaced.
  v.SetText("Grace");
  Set(doc.get(), "name", v);
  ASSERT_OK(storage_->PutDoc(doc.get()));
  EXPECT_EQ(name_of(7), "Grace");

  ASSERT_OK(storage_->DeleteDoc(UrlOf("x-db-obj://db/person/0x7.xml"), nullptr, 0));
  EXPECT_EQ(size(catalog.get()), 0u);
  EXPECT_EQ(name_of(7), "status 4");
}

TEST_F(PgDocsTest, ListUrlsReadsTheFolderNameAsItIs) {
  // LIKE's wildcards and its default escape byte in folder names.
  const char* paths[] = {"/dir\\sub/f.xml", "/dirsub/g.xml", "/50%/a.xml",
                         "/50x/b.xml",      "/a_b/c.xml",    "/axb/d.xml"};
  for (const char* path : paths) {
    BmUrl url = UrlOf("x-local://db/x");
    // The path is assigned directly, so the percent sign and the backslash don't pass through the
    // parsing of a URL's text.
    url.path = BmStr::FromText(path);
    ASSERT_OK(storage_->PutUrl(url, BlockOf("d")));
  }
  struct Case {
    const char* folder;
    const char* listed;
  };
  // Each folder has a neighbour that an unescaped pattern would match: "/50%" also fits "/50x",
  // "/a_b" also fits "/axb", and "\s" reads as a plain "s" in "/dirsub". The last folder is given
  // with its closing slash and must give the same kind of result.
  const Case cases[] = {
      {"/dir\\sub", "/dir\\sub/f.xml"}, {"/50%", "/50%/a.xml"}, {"/a_b/", "/a_b/c.xml"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    BmUrl folder = UrlOf("x-local://db/x");
    folder.path = BmStr::FromText(c.folder);
    TArray<BmUrl*> listed;
    ASSERT_OK(storage_->ListUrls(folder, &listed));
    ASSERT_EQ(listed.count, 1u);
    EXPECT_STREQ(listed[0]->path.Text(), c.listed);
    ClearUrlArray(&listed);
  }
}

// The items of MULTIPLE strings are stored as arrays and come back exactly.
class PgArrayDocsTest : public PgDatabaseTest {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(InitScriptEnvironments(), 0); }
  void SetUp() override {
    PgDatabaseTest::SetUp();
    if (IsSkipped()) return;
    note_.Add(kFormElemInteger, "id");
    note_.Add(kFormElemString, "labels")->multiplicity = kFormElemMultiple;  // text[]
    note_.AddString("codes", 20)->multiplicity = kFormElemMultiple;          // varchar(20)[]
    auto* type = new ObjectTypeEntry;
    type->name = MemberNameTable().InternText("note");
    type->form = note_.form();
    ASSERT_EQ(db_object_.objectTypes.Append(type), 0);
    storage_ = Start(&db_object_);
    ASSERT_OK(storage_->PrepareCatalogStorage(note_.form()));
  }
  // Returns the items in document order and takes each by its length, so that empty strings and
  // every byte are kept.
  static std::vector<std::string> Items(XmDoc* doc, const char* name) {
    std::vector<std::string> items;
    const uint64_t atom = MemberNameTable().InternText(name);
    for (XmElem* child : doc->TopElem()->Children) {
      if (child->FormElem->name != atom) continue;
      BmVariant value;
      EXPECT_EQ(child->GetValue(&value), 0);
      items.push_back(std::string(value.text.Text(), value.text.length));
    }
    return items;
  }

  Ref<XmDb> db_ref_ = Ref<XmDb>::Adopt(new XmDb("db"));
  XmDb& db_object_ = *db_ref_.get();
  ObjectForm note_{"note"};
  PostgresStorage* storage_ = nullptr;
};

TEST_F(PgArrayDocsTest, ItemsComeBackByteForByte) {
  // Each item is one that an array literal can garble: quotes, separators, braces, line breaks, an
  // empty string, and the word NULL, which means a null when it is not quoted. The longest has 19
  // characters and so fits the 20 allowed in "codes".
  const std::vector<std::string> items = {"\"",
                                          "\\",
                                          "a,b",
                                          "{}",
                                          "NULL",
                                          "null",
                                          "h\ni",
                                          "c\rr",
                                          "t\tb",
                                          "\\u0041",
                                          "\xC3\xA9\xE2\x82\xAC",
                                          " blank ",
                                          "",
                                          "'; DROP TABLE t; --"};
  Ref<XmDoc> doc = Ref<XmDoc>::Adopt(XmDoc::New());
  doc->Url = UrlOf("x-db-obj://db/note/0x7.xml");
  ASSERT_OK(doc->BindForm(note_.form(), 0));
  BmVariant id;
  id.SetInteger(7);
  ASSERT_OK(doc->TopElem()->FindChildByName(MemberNameTable().InternText("id"))->SetValue(id));
  for (const char* name : {"labels", "codes"}) {
    XmFormElem* form = note_.top()->ChildByName(name);
    for (const std::string& item : items) {
      // A multiple field has one element for each item, made from the field's form and added to
      // the document before it gets its value.
      XmElem* element = Instantiate(form, doc->TopElem(), 0);
      ASSERT_OK(doc->TopElem()->AppendChild(element));
      BmStr text;
      ASSERT_OK(text.AssignBytes(item.data(), item.size()));
      BmVariant value;
      value.SetString(text);
      ASSERT_OK(element->SetValue(value));
    }
  }
  ASSERT_OK(storage_->PutDoc(doc.get()));
  // PostgreSQL counts array items from 1, so the fifth is the text "NULL", which must not have
  // become a null, and the seventh is the one with the line break.
  EXPECT_EQ(Psql("SELECT array_length(labels, 1), array_length(codes, 1), labels[5] IS NULL, "
                 "labels[7] = E'h\\ni' FROM notes"),
            "14|14|f|t");

  Ref<XmDoc> loaded = Ref<XmDoc>::Adopt(XmDoc::New());
  loaded->Url = doc->Url;
  // A storage started anew does the loading, so the items must come from the table and not from
  // the one that saved them.
  ASSERT_OK(Start(&db_object_)->LoadDoc(loaded.get(), DocLoadOptions()));
  EXPECT_EQ(Items(loaded.get(), "labels"), items);
  EXPECT_EQ(Items(loaded.get(), "codes"), items);
}

}  // namespace
