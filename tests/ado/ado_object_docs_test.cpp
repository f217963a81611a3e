// Object documents saved, loaded and deleted as rows of their type's table:
// golden statements through the recording ADO model, whose scripted rows
// play the stored data; the round trip feeds the load the row its save
// wrote. Forms go through the real form reader and their full-text
// expressions through the real script engine.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ado_docs_support.h"
#include "base/bm_error_info.h"
#include "base/t_read_buf_file.h"
#include "base/thread_error.h"
#include "documents/doc_load_options.h"
#include "elements/elem_xml.h"
#include "sql/sql_object_rows.h"
#include "support/scoped_time_zone.h"
#include "util/xml_writer.h"

namespace {

// Checks the exact SQL that document saves, loads and deletes send, and the documents that loads
// build from scripted rows. A test installs a provider with Provider(dialect), runs calls on it
// and reads Sent(), which hands out only the statements run since its previous call, so an extra
// Sent() serves to drop earlier ones. Answers must be scripted before the call that queries them;
// a query without an answer finds no row. The type person lives in table persons, and the
// hexadecimal id of a url becomes a number in SQL, 0x1A giving 26.
constexpr char kPerson[] = R"(<QARSO-FORM><person>
  <id TYPE="integer"/>
  <name TYPE="string"/>
  <note TYPE="string" TEMP="1"/>
  <any TYPE="variant"/>
  <tag TYPE="string" MULTIPLE="1"/>
  <photo TYPE="binary"/>
  <scan TYPE="binary" EXT-DATA="1"/>
  <address><city TYPE="string"/></address>
  <active TYPE="bool"/>
  <num TYPE="integer" MULTIPLE="1"/>
</person></QARSO-FORM>)";

// The query PutDoc runs before it writes. A row in the answer makes the save an UPDATE, no row an
// INSERT.
constexpr char kProbe[] = "SELECT [id] FROM [persons] WHERE [id] = 26";

// Gives each test a registered person type and a document of it whose fields take different routes
// into SQL: number, quoted text, bytes, nested record, bool and repeated field.
class AdoObjectDocsTest : public AdoDocsTest {
 protected:
  void SetUp() override {
    AdoDocsTest::SetUp();
    // Must follow the base set-up, because AddType appends to the object types of db_, which is
    // set there. The entry's provider is still null at this point; Provider() fills it in later.
    person_ = AddType("person", kPerson);
  }
  // A new person 26 with every kind of column filled.
  DocRef Person() {
    // 0x1A is 26, the same value as the id field set next, so the id column and the WHERE clause
    // of a save agree.
    DocRef doc = NewDoc("person.xmd", "x-db-obj://db/person/0x1A.xml");
    Set(doc.get(), "id", "26");
    Set(doc.get(), "name", "O'Hara");
    // A TEMP field: the expected column lists below have no note.
    Set(doc.get(), "note", "never stored");
    // All instances of a MULTIPLE field share one column as joined XML, here
    // '<tag>a''b</tag><tag>c</tag>', so the quote in the first one tests escaping inside that
    // text. No num is added, which makes its column ''.
    for (const char* tag : {"a'b", "c"}) {
      XmElem* instance = AppendNewInstance(doc->TopElem(), FormChild("tag"));
      BmVariant value;
      value.SetText(tag);
      EXPECT_EQ(instance->SetValue(value), 0);
    }
    // Both binary fields get the same two bytes to show their different routes on MS SQL: photo
    // becomes a CONVERT of the hex digits 4142, while scan, marked EXT-DATA, is written as the
    // literal 'AB'.
    SetBytes(doc.get(), "photo", "AB");
    SetBytes(doc.get(), "scan", "AB");
    BmVariant city;
    city.SetText("Oslo");
    // city is a child of the address record, so it is reached through its parent. The record is
    // saved as a whole, as XML in the one column address.
    EXPECT_EQ(doc->TopElem()
                  ->FindChildByName(Atom("address"))
                  ->FindChildByName(Atom("city"))
                  ->SetValue(city),
              0);
    Set(doc.get(), "active", "true");
    return doc;
  }
  // Looks only at direct children of the form's top element, so "tag" is found while the nested
  // "city" would give null.
  XmFormElem* FormChild(const char* name) {
    for (XmFormElem* child : person_->form->topElem->children) {
      if (child->name == Atom(name)) return child;
    }
    return nullptr;
  }

  // AddType also lists this entry in types_, through which Provider() and TearDown() keep its
  // provider pointer current.
  ObjectTypeEntry* person_ = nullptr;
};

// Saves the same document twice. What turns the second save into an UPDATE is the row scripted for
// the probe in between, not any state of the document.
TEST_F(AdoObjectDocsTest, ANewPersonIsInsertedAndAKnownOneUpdated) {
  XmSqlStorageProvider& provider = Provider(kSqlDialectMsSql);
  DocRef doc = Person();
  ASSERT_OK(provider.PutDoc(doc.get()));
  // Columns follow the form except that the MULTIPLE fields move to the end: tag stands before
  // photo in the form but after active here. The variant field any gets no column at all.
  const std::string values =
      "26,'O''Hara',CONVERT( varbinary(max), '4142', 2 ),'AB',"
      "'<address><city>Oslo</city></address>','true','<tag>a''b</tag><tag>c</tag>',''";
  EXPECT_EQ(Sent(),
            (std::vector<std::string>{kProbe,
                                      "INSERT INTO [persons] ([id],[name],[photo],[scan],[address],"
                                      "[active],[tag],[num]) VALUES (" +
                                          values + ")"}));
  // With each value written inline there is nothing to bind, so the text runs directly on the
  // connection. The Oracle test below shows the other route.
  EXPECT_EQ(ado_.statements.back().via, "Connection.Execute");

  // The null third argument is fine here, as ServerValueOf uses it only for a "?" literal.
  VARIANT id = ServerValueOf("26", {}, nullptr);
  AnswerRow(kProbe, {"id"}, {id});
  // The probe now finds a row. The first Sent() has consumed the earlier pair, so the next list
  // starts at the second probe.
  ASSERT_OK(provider.PutDoc(doc.get()));
  EXPECT_EQ(Sent(),
            (std::vector<std::string>{
                kProbe,
                "UPDATE [persons] SET [id]=26,[name]='O''Hara',[photo]=CONVERT( varbinary(max), "
                "'4142', 2 ),[scan]='AB',[address]='<address><city>Oslo</city></address>',"
                "[active]='true',[tag]='<tag>a''b</tag><tag>c</tag>',[num]='' WHERE [id] = 26"}));
}

// This dialect puts names in double quotes, writes true as 1 and both binary fields as plain
// literals. Only the address record becomes a "?"; the XML of the MULTIPLE tag stays inline.
TEST_F(AdoObjectDocsTest, OracleRecordsWithDataTravelAsOneTextParameter) {
  XmSqlStorageProvider& provider = Provider(kSqlDialectOracle);
  DocRef doc = Person();
  ASSERT_OK(provider.PutDoc(doc.get()));
  ASSERT_EQ(ado_.statements.size(), 2u);
  EXPECT_EQ(ado_.statements[0].text, "SELECT \"id\" FROM \"persons\" WHERE \"id\" = 26");
  const FakeAdoStatement& insert = ado_.statements[1];
  EXPECT_EQ(insert.via, "Command.Execute");
  EXPECT_EQ(insert.text,
            "INSERT INTO \"persons\" (\"id\",\"name\",\"photo\",\"scan\",\"address\",\"active\","
            "\"tag\",\"num\") VALUES (26,'O''Hara','AB','AB',?,1,"
            "'<tag>a''b</tag><tag>c</tag>','')");
  ASSERT_EQ(insert.params.size(), 1u);
  // ServerValueOf reads type 204 as bytes and other types as text, so 200 marks the record as text
  // when a row is rebuilt from this statement.
  EXPECT_EQ(insert.params[0].type, 200);
  EXPECT_EQ(insert.params[0].bytes, "<address><city>Oslo</city></address>");

  // A record without data is the empty literal: no parameter, no command.
  BmVariant empty;
  empty.SetText("");
  ASSERT_OK(doc->TopElem()
                ->FindChildByName(Atom("address"))
                ->FindChildByName(Atom("city"))
                ->SetValue(empty));
  ASSERT_OK(provider.PutDoc(doc.get()));
  EXPECT_EQ(ado_.statements.back().via, "Connection.Execute");
  // The address stands between scan and active, so the fragment is the empty record followed by
  // active's 1. The other empty literal, num, ends the list and cannot match.
  EXPECT_NE(ado_.statements.back().text.find(",'',1,"), std::string::npos)
      << ado_.statements.back().text;
}

TEST_F(AdoObjectDocsTest, ExtraTextIsCutBeforeASplitCharacter) {
  // 254 ASCII bytes, then a two-byte character across the 255-byte limit.
  const std::string text = std::string(254, 'a') + "\xC3\xA4" + std::string(44, 'b');
  // A plain cut at 255 would keep the first byte of the two-byte character without its second, so
  // the saved text has to stop at 254.
  ASSERT_EQ(text.size(), 300u);
  // The name expression of 33 bytes is too long for a line: the form has
  // full-text names, yet only FT-EXPR writes text.
  const std::string form = R"(<QARSO-FORM><note><id TYPE="integer"/>)"
                           R"(<title TYPE="string" FT-EXPR="')" +
                           text + R"('"/><colour TYPE="string" FT-NAME-EXPR="')" +
                           std::string(33, 'n') +
                           R"('" FT-VALUE-EXPR="'red'"/>)"
                           R"(</note></QARSO-FORM>)";
  // Types may be added before or after Provider(): AddType takes over the current provider, and
  // Provider() goes through the types already listed.
  AddType("note", form);
  const std::string plain = R"(<QARSO-FORM><memo><id TYPE="integer"/>)"
                            R"(<title TYPE="string" FT-EXPR="'words'"/></memo></QARSO-FORM>)";
  AddType("memo", plain);
  XmSqlStorageProvider& provider = Provider(kSqlDialectMsSql);
  DocRef note = NewDoc("note.xmd", "x-db-obj://db/note/0x1.xml");
  Set(note.get(), "id", "1");
  ASSERT_OK(provider.PutDoc(note.get()));
  const std::string insert = ado_.statements.back().text;
  // title and colour are empty in the document, so the text of the extra column comes from the
  // form's expression alone. That column follows the form's own ones.
  EXPECT_EQ(insert, "INSERT INTO [notes] ([id],[title],[colour],[(ft_extra)]) VALUES (1,'','','" +
                        std::string(254, 'a') + "')");
  // The column holds the full-text lines of the top element, cut.
  BmBlock lines;
  // The comparison spans 256 bytes, that is 254 plus the whole two-byte character. The lines are
  // therefore uncut here, and the shortening belongs to the save.
  ASSERT_OK(WriteFtExtraText(note->TopElem(), &lines));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(lines.data), 256), text.substr(0, 256));

  DocRef memo = NewDoc("memo.xmd", "x-db-obj://db/memo/0x2.xml");
  ASSERT_OK(provider.PutDoc(memo.get()));
  // The memo form has a full-text expression but no full-text name, and its INSERT has no
  // (ft_extra) column. The test sets no id; the 2 matches the url's 0x2.
  EXPECT_EQ(ado_.statements.back().text, "INSERT INTO [memos] ([id],[title]) VALUES (2,'')");
}

// Runs a load through its outcomes: a row gives status 0, no row 4, and an unregistered type 8
// with a message. The row comes from the save's own INSERT, so the two directions are checked
// against each other.
TEST_F(AdoObjectDocsTest, LoadsSelectTheRowOfTheId) {
  XmSqlStorageProvider& provider = Provider(kSqlDialectMsSql);
  DocRef saved = Person();
  ASSERT_OK(provider.PutDoc(saved.get()));
  FakeAdoRows row = RowOfInsert(ado_.statements.back());
  // The table also has the variant's column, which no save writes.
  row.columns.push_back("any");
  // Column names and values are parallel lists, so the name added above needs its value here.
  row.rows[0].push_back(ServerValueOf("NULL", {}, nullptr));
  ado_.Answer("SELECT * FROM [persons] WHERE [id] = 26", std::move(row));
  // Drops the save's probe and INSERT, leaving the load's query alone for the next check.
  Sent();

  // The document starts with nothing but a url. LoadDoc finds the type from it and binds the form
  // itself.
  Ref<XmDoc> loaded = Ref<XmDoc>::Adopt(XmDoc::New());
  loaded->Url = Url("x-db-obj://db/person/0x1A.xml");
  ASSERT_OK(provider.LoadDoc(loaded.get(), DocLoadOptions()));
  EXPECT_EQ(Sent(), std::vector<std::string>{"SELECT * FROM [persons] WHERE [id] = 26"});
  // The note was set on the saved document only, so this equality relies on WriteXml leaving TEMP
  // fields out.
  EXPECT_EQ(DocXml(loaded.get()), DocXml(saved.get()));

  // No row: 4 and no form bound.
  Ref<XmDoc> missing = Ref<XmDoc>::Adopt(XmDoc::New());
  // 0x1B is 27, and a row is scripted for 26 only.
  missing->Url = Url("x-db-obj://db/person/0x1B.xml");
  EXPECT_EQ(provider.LoadDoc(missing.get(), DocLoadOptions()), 4);
  EXPECT_EQ(missing->Form, nullptr);
  Sent();

  // An unknown type fails before any query.
  Ref<XmDoc> unknown = Ref<XmDoc>::Adopt(XmDoc::New());
  unknown->Url = Url("x-db-obj://db/nosuchtype/0x1.xml");
  EXPECT_EQ(provider.LoadDoc(unknown.get(), DocLoadOptions()), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Unregistered object type: 'nosuchtype'");
  EXPECT_TRUE(Sent().empty());

  // Oracle selects the form's columns, record and MULTIPLE ones as text.
  XmSqlStorageProvider& oracle = Provider(kSqlDialectOracle);
  Ref<XmDoc> other = Ref<XmDoc>::Adopt(XmDoc::New());
  other->Url = Url("x-db-obj://db/person/0x1A.xml");
  // The scripted row belongs to the MS SQL text with its square brackets. This statement has no
  // answer, hence 4; the point is its select list.
  EXPECT_EQ(oracle.LoadDoc(other.get(), DocLoadOptions()), 4);
  // Here the columns do keep the form's order, tag before photo, unlike in an INSERT. The variant
  // any is selected although saves leave it out, and the TEMP note is missing in both.
  EXPECT_EQ(Sent(), std::vector<std::string>{
                        "SELECT \"id\",\"name\",\"any\",(\"tag\").getStringVal() \"tag\",\"photo\","
                        "\"scan\",(\"address\").getStringVal() \"address\",\"active\","
                        "(\"num\").getStringVal() \"num\" FROM \"persons\" WHERE \"id\" = 26"});
}

// A row that exists but cannot be read differs from a missing one: the status is 7 instead of 4,
// and the form stays bound.
TEST_F(AdoObjectDocsTest, AFailingRowCarriesTheLoadsFrame) {
  XmSqlStorageProvider& provider = Provider(kSqlDialectMsSql);
  std::vector<std::string> columns = {"id",   "name",    "any",    "tag", "photo",
                                      "scan", "address", "active", "num"};
  std::vector<VARIANT> values;
  for (const std::string& column : columns) {
    // Every column is NULL except address, whose text is no XML, so the failure can come only from
    // reading that record.
    values.push_back(column == "address" ? FakeAdoBstr("no xml") : ServerValueOf("NULL", {}, 0));
  }
  AnswerRow("SELECT * FROM [persons] WHERE [id] = 26", columns, std::move(values));
  Ref<XmDoc> doc = Ref<XmDoc>::Adopt(XmDoc::New());
  doc->Url = Url("x-db-obj://db/person/0x1A.xml");
  // The status is kept in a variable because the error details are looked up by it.
  int status = provider.LoadDoc(doc.get(), DocLoadOptions());
  EXPECT_EQ(status, 7);
  BmErrorInfo* error = CurrentErrorFor(status);
  ASSERT_NE(error, nullptr);
  BmStr desc = error->GetCallStackDesc();
  std::string frames(desc.Text(), desc.length);
  // The call stack has to name the provider method that reads record columns, so a maintainer who
  // renames it must change this text too.
  EXPECT_NE(frames.find("XmSqlStorageProvider::RsExtractRecordData"), std::string::npos) << frames;
  EXPECT_NE(doc->Form, nullptr);  // bound, partly filled
}

TEST_F(AdoObjectDocsTest, DeletesQuoteTheirTableAndRefuseUnregisteredTypes) {
  // Hyphen and dot are legal in type names here. The dot has to stay within one pair of brackets,
  // [my.types], since outside them SQL would read it as a separator between schema and table.
  AddType("sales-order", kPerson);
  AddType("my.type", kPerson);
  // An id such as 0x1A becomes the bare number 26. The id "it's" is no such number, so it is
  // written as a string with its quote doubled.
  const struct {
    uint32_t dialect;
    const char* url;
    const char* sql;
  } cases[] = {
      {kSqlDialectMsSql, "x-db-obj://db/person/0x1A.xml", "DELETE FROM [persons] WHERE [id] = 26"},
      {kSqlDialectMsSql, "x-db-obj://db/person/it's.xml",
       "DELETE FROM [persons] WHERE [id] = 'it''s'"},
      {kSqlDialectMsSql, "x-db-obj://db/sales-order/0x1A.xml",
       "DELETE FROM [sales-orders] WHERE [id] = 26"},
      {kSqlDialectMsSql, "x-db-obj://db/my.type/0x1A.xml",
       "DELETE FROM [my.types] WHERE [id] = 26"},
      {kSqlDialectOracle, "x-db-obj://db/person/0x1A.xml",
       "DELETE FROM \"persons\" WHERE \"id\" = 26"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    XmSqlStorageProvider& provider = Provider(c.dialect);
    // Sets the mark after the provider is in place, so that the check sees the statements of
    // DeleteDoc alone.
    Sent();
    ASSERT_OK(provider.DeleteDoc(Url(c.url), nullptr, 0));
    EXPECT_EQ(Sent(), std::vector<std::string>{c.sql});
  }
  // A type the database does not know never reaches a statement.
  for (const char* url : {"x-db-obj://db/nosuchtype/0x1A.xml", "x-db-obj://db/x;DROP/0x1A.xml"}) {
    SCOPED_TRACE(url);
    XmSqlStorageProvider& provider = Provider(kSqlDialectMsSql);
    Sent();
    EXPECT_EQ(provider.DeleteDoc(Url(url), nullptr, 0), 8);
    const std::string type = std::string(url).substr(14, std::string(url).rfind('/') - 14);
    EXPECT_EQ(std::string(GetLastRaisedMessageForTest()),
              "Unregistered object type: '" + type + "'");
    EXPECT_TRUE(Sent().empty());
  }
  // An x-local url names no object document, and the call answers 3 for it.
  EXPECT_EQ(Provider(kSqlDialectMsSql).DeleteObjectDoc(Url("x-local://db/a.xml"), nullptr), 3);
}

// A recordset whose end cannot be read is a failure with its message at
// every read of the provider, never "no rows": no load answers 4 and no
// probe turns a save into an INSERT.
TEST_F(AdoObjectDocsTest, AnUnreadableEndFailsEveryReadWithItsMessage) {
  const BmUrl doc_url = Url("x-db-obj://db/person/0x1A.xml");
  const BmUrl file_url = Url("x-local://db/a.bin");
  // The saves are in this table because they query before they write. An unreadable end at that
  // point must stop them as it stops a load.
  const struct {
    const char* name;
    uint32_t dialect;
    // The lambdas refer to the urls above and to the fixture, so they are valid only within this
    // test body.
    std::function<int(XmSqlStorageProvider&)> run;
  } cases[] = {
      {"load url", kSqlDialectMsSql,
       [&](XmSqlStorageProvider& p) {
         BmBlock out;
         return p.LoadUrl(file_url, &out);
       }},
      {"load url by chunks", kSqlDialectOracle,
       [&](XmSqlStorageProvider& p) {
         BmBlock out;
         return p.LoadUrl(file_url, &out);
       }},
      {"put url", kSqlDialectMsSql,
       [&](XmSqlStorageProvider& p) {
         BmBlock data;
         data.AssignStr(BmStr::FromText("new"));
         return p.PutUrl(file_url, data);
       }},
      {"load large field", kSqlDialectMsSql,
       [&](XmSqlStorageProvider& p) {
         BmBlock out;
         return p.LoadLargeField(doc_url, 5, BmStr(), 0, &out);
       }},
      {"put large field", kSqlDialectMsSql,
       [&](XmSqlStorageProvider& p) {
         TReadBufFile data("abc", 3);
         uint64_t id = 0;
         return p.PutLargeField(doc_url, BmStr(), 5, &data, BmStr::FromText("text/plain"), &id);
       }},
      {"load doc", kSqlDialectMsSql,
       [&](XmSqlStorageProvider& p) {
         Ref<XmDoc> doc = Ref<XmDoc>::Adopt(XmDoc::New());
         doc->Url = doc_url;
         return p.LoadDoc(doc.get(), DocLoadOptions());
       }},
      {"put doc", kSqlDialectMsSql,
       [&](XmSqlStorageProvider& p) { return p.PutDoc(Person().get()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    XmSqlStorageProvider& provider = Provider(c.dialect);
    Sent();
    // Set after the provider is installed and cleared right after the run, so the failure touches
    // nothing but the call under test.
    ado_.eof_error = "connection reset";
    const int status = c.run(provider);
    ado_.eof_error.clear();
    EXPECT_NE(status, 0);
    // A mere non-zero check would let 4 through, and 4 means that the row does not exist.
    EXPECT_NE(status, 4);
    EXPECT_STREQ(GetLastRaisedMessageForTest(), "connection reset");
    // The one query whose end was unreadable, nothing after it.
    EXPECT_EQ(Sent().size(), 1u);
  }
}

// A hierarchical form: parent_id holds the id of the parent row, and hce is the flag that saving
// or deleting a child updates in its parent.
constexpr char kNode[] = R"(<QARSO-FORM HIER="1"><node>
  <id TYPE="integer"/>
  <parent_id TYPE="integer"/>
  <hce TYPE="bool"/>
</node></QARSO-FORM>)";

// Saving node 2 first probes and inserts the child, then loads node 1, sets its flag and saves it
// again. The parent's part therefore has a load and a probe of its own.
TEST_F(AdoObjectDocsTest, AHierarchicalSaveMarksTheParent) {
  AddType("node", kNode);
  XmSqlStorageProvider& provider = Provider(kSqlDialectMsSql);
  AnswerRow("SELECT * FROM [nodes] WHERE [id] = 1", {"id", "parent_id", "hce"},
            {ServerValueOf("1", {}, nullptr), ServerValueOf("NULL", {}, nullptr),
             ServerValueOf("NULL", {}, nullptr)});
  // Answers the probe of the parent's save. Without this row the parent would be written by an
  // INSERT instead of the UPDATE expected at the end.
  AnswerRow("SELECT [id] FROM [nodes] WHERE [id] = 1", {"id"}, {ServerValueOf("1", {}, nullptr)});
  DocRef child = NewDoc("node.xmd", "x-db-obj://db/node/0x2.xml");
  Set(child.get(), "id", "2");
  Set(child.get(), "parent_id", "1");
  ASSERT_OK(provider.PutDoc(child.get()));
  std::vector<std::string> sent = Sent();
  // Stops the test before the indexing below could run past the list.
  ASSERT_GE(sent.size(), 5u);
  // The child's own flag was never set and goes out as NULL, unlike an empty MULTIPLE field, which
  // goes out as ''.
  EXPECT_EQ(sent[1], "INSERT INTO [nodes] ([id],[parent_id],[hce]) VALUES (2,1,NULL)");
  EXPECT_EQ(sent[2], "SELECT * FROM [nodes] WHERE [id] = 1");
  EXPECT_EQ(sent.back(), "UPDATE [nodes] SET [id]=1,[parent_id]=NULL,[hce]='true' WHERE [id] = 1");
}

}  // namespace

namespace {

TEST_F(AdoObjectDocsTest, AHierarchicalDeleteRecountsTheParentsChildren) {
  ObjectTypeEntry* node = AddType("node", kNode);
  // The type's catalog lists no child of 1 any more.
  Ref<MemoryCatalog> catalog = Ref<MemoryCatalog>::Adopt(new MemoryCatalog(db_, node->form));
  // The entry holds a plain pointer, while the Ref above keeps the catalog alive during the
  // delete.
  node->catalog = catalog.get();
  XmSqlStorageProvider& provider = Provider(kSqlDialectMsSql);
  AnswerRow("SELECT * FROM [nodes] WHERE [id] = 1", {"id", "parent_id", "hce"},
            {ServerValueOf("1", {}, nullptr), ServerValueOf("NULL", {}, nullptr),
             ServerValueOf("'true'", {}, nullptr)});
  // As in the save test, this makes the parent's rewrite an UPDATE.
  AnswerRow("SELECT [id] FROM [nodes] WHERE [id] = 1", {"id"}, {ServerValueOf("1", {}, nullptr)});
  DocRef child = NewDoc("node.xmd", "x-db-obj://db/node/0x2.xml");
  // The child is never saved here. The delete learns its parent from the document passed along,
  // not from the database.
  Set(child.get(), "parent_id", "1");
  ASSERT_OK(provider.DeleteDoc(child->Url, child.get(), 0));
  std::vector<std::string> sent = Sent();
  // Reset before the checks, because a failing ASSERT returns at once and the Ref drops its
  // catalog on leaving the test.
  node->catalog = nullptr;
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0], "DELETE FROM [nodes] WHERE [id] = 2");
  EXPECT_EQ(sent[1], "SELECT * FROM [nodes] WHERE [id] = 1");
  // The flag's new value is left open: the check after this one only demands that the loaded
  // 'true' is gone.
  EXPECT_EQ(sent[3].rfind("UPDATE [nodes] SET [id]=1,[parent_id]=NULL,[hce]=", 0), 0u) << sent[3];
  EXPECT_EQ(sent[3].find("'true'"), std::string::npos) << sent[3];

  // Without the document only the row goes.
  ASSERT_OK(provider.DeleteDoc(child->Url, nullptr, 0));
  EXPECT_EQ(Sent(), std::vector<std::string>{"DELETE FROM [nodes] WHERE [id] = 2"});
}

// The same round trip as above, but through SaveDoc and Fetch, which have to find the provider on
// their own.
TEST_F(AdoObjectDocsTest, APersonSavedBySaveDocIsFetchedEqual) {
  ScopedTimeZone zone("Europe/Helsinki");
  // The returned reference is not needed. The call matters for entering the provider in the
  // database and in the person type.
  Provider(kSqlDialectMsSql);
  DocRef doc = Person();
  ASSERT_OK(SaveDoc(doc.get()));
  std::vector<std::string> sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], kProbe);
  EXPECT_EQ(sent[1],
            "INSERT INTO [persons] ([id],[name],[photo],[scan],[address],[active],[tag],[num]) "
            "VALUES (26,'O''Hara',CONVERT( varbinary(max), '4142', 2 ),'AB',"
            "'<address><city>Oslo</city></address>','true','<tag>a''b</tag><tag>c</tag>','')");

  FakeAdoRows row = RowOfInsert(ado_.statements.back());
  row.columns.push_back("any");
  row.rows[0].push_back(ServerValueOf("NULL", {}, nullptr));
  ado_.Answer("SELECT * FROM [persons] WHERE [id] = 26", std::move(row));
  XmDoc* fetched = nullptr;
  ASSERT_OK(Fetch(Url("x-db-obj://db/person/0x1A.xml"), &fetched));
  // Fetch hands over a reference, which the holder takes on so that it is released at the end of
  // the test.
  DocRef held = DocRef::Adopt(fetched);
  // The query shows that the document was read from the row and is not the one still held in doc.
  EXPECT_EQ(Sent(), std::vector<std::string>{"SELECT * FROM [persons] WHERE [id] = 26"});
  EXPECT_EQ(DocXml(fetched), DocXml(doc.get()));
}

}  // namespace
