// Object tables, their synchronisation, indexes, XML schema collections and
// Oracle's table reader, as the statements the recording ADO model sees.
// Forms go through the real form reader; xmllint reads every schema sent.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ado/xm_sql_storage_provider.h"
#include "ado_test_support.h"
#include "base/runtime_hooks.h"
#include "forms/form_test_support.h"
#include "forms/xm_form.h"
#include "script/js_ole_object.h"
#include "support/command_peer.h"
#include "support/fake_ado.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

// Turns form text into column definitions, lets the provider compare them with a scripted
// description of the server, and checks which statements follow. Provider() picks the dialect and
// must run before Sync(), which works on the provider and connection it left behind. A query
// without a scripted answer returns no rows, so the table, index or collection it asks for counts
// as missing. Statements() shows the probes as well as the changes, while Ddl() keeps only the
// changes.
constexpr char kColumnsQuery[] =
    "SELECT table_name,ordinal_position,column_name,data_type,character_maximum_length,"
    "is_nullable FROM INFORMATION_SCHEMA.COLUMNS WHERE table_name = '";
constexpr char kOracleDdlQuery[] =
    "SELECT dbms_metadata.get_ddl( 'TABLE', table_name ) AS t1 FROM user_tables WHERE "
    "table_name = '";
// Like the other probe texts here, this stops inside the SQL string; a test adds the name and the
// closing quote.
constexpr char kIndexProbe[] =
    "SELECT [object_id], [index_id] FROM sys.indexes where [name] = '";
// Closed with "' )", because the table name stands inside the object_id() call.
constexpr char kFtProbe[] =
    "SELECT [is_enabled] FROM sys.fulltext_indexes where object_id = object_id( '";
constexpr char kSchemaProbe[] =
    "SELECT xml_collection_id FROM sys.xml_schema_collections where name = '";

// The three statements below and the server rows that describe persons are written to match this
// form, so a change to a field must be made in all of them.
constexpr char kPersons[] = R"(<QARSO-FORM><person>
  <id TYPE="integer"/>
  <code TYPE="string" MAX-LEN="50" INDEXED="1"/>
  <comment TYPE="string"/>
</person></QARSO-FORM>)";

// A string with MAX-LEN 50 becomes varchar(50), one without a limit varchar(MAX). The comma after
// the constraint is part of the expected text.
constexpr char kPersonsCreate[] =
    "CREATE TABLE [persons] (\r\n[id] bigint\r\n, [code] varchar(50)\r\n, [comment] "
    "varchar(MAX)\r\n, CONSTRAINT [PK_persons] PRIMARY KEY CLUSTERED ([id] ),\r\n)";
constexpr char kPersonsIndex[] = "CREATE INDEX [IX_persons_code] ON [persons]\r\n( [code] ASC )";
// KEY INDEX must name the index of the primary key, so PK_persons has to stay equal to the
// constraint name in kPersonsCreate.
constexpr char kPersonsFt[] =
    "CREATE FULLTEXT INDEX ON [persons] (\r\n[code],\r\n[comment])\r\nKEY INDEX [PK_persons]";

FakeAdoRows Rows(std::vector<std::string> columns, std::vector<std::vector<VARIANT>> rows) {
  FakeAdoRows out;
  out.columns = std::move(columns);
  out.rows = std::move(rows);
  return out;
}

VARIANT Long(int32_t n) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = n;
  return v;
}

// One INFORMATION_SCHEMA row.
std::vector<VARIANT> MsColumn(const char* name, const char* type, int32_t length,
                              const char* nullable) {
  // The cells follow the column order of kColumnsQuery. Table name and position are the same in
  // every row, so only the order of the rows gives the order of the columns. The length is 50 for
  // varchar(50), -1 for varchar(MAX) and 0 for a type without one, such as bigint.
  return {FakeAdoBstr("t"), Long(1), FakeAdoBstr(name), FakeAdoBstr(type), Long(length),
          FakeAdoBstr(nullable)};
}

class AdoTablesTest : public FormsTest {
 protected:
  void SetUp() override {
    FormsTest::SetUp();
    saved_append_ = GetRuntimeHooks().append_log_file;
    // The provider hands each schema it makes to this hook, which is how the tests get the text to
    // compare. The hook is shared by the whole program, so TearDown restores the saved one.
    GetRuntimeHooks().append_log_file = &CaptureSchema;
    Schemas().clear();
  }
  void TearDown() override {
    GetRuntimeHooks().append_log_file = saved_append_;
    // Released before the check below, which would otherwise find the fixture's own connection
    // still held.
    if (connection_ != nullptr) connection_->Release();
    EXPECT_TRUE(ado_.AllReleased());
    FormsTest::TearDown();
  }

  // Each call destroys the previous provider, so a reference from an earlier call must not be used
  // afterwards. The connection is opened once, by the first call, and then serves both dialects;
  // the fixture owns it until TearDown.
  XmSqlStorageProvider& Provider(uint32_t dialect) {
    provider_ = std::make_unique<XmSqlStorageProvider>(nullptr, dialect);
    provider_->connectionString = Str("Provider=x;");
    if (connection_ == nullptr) {
      EXPECT_EQ(provider_->OpenAdoConnection(&connection_), 0);
    }
    return *provider_;
  }
  // The fixture keeps the form alive in form_, so the returned pointer is good until the next call
  // replaces it. Tests use form_.get() to pass the same form again.
  XmForm* Form(const char* text) {
    form_ = Ref<XmForm>::Adopt(XmForm::New());
    EXPECT_EQ(form_->LoadText(BmStr::FromText(text), BmUrl()), 0) << LastError();
    return form_.get();
  }
  // "name type constraint [I][F]" per column.
  std::vector<std::string> Columns(uint32_t dialect, const char* form_text) {
    SqlColumnDefArray columns;
    Provider(dialect).BuildObjectColumns(Form(form_text), &columns);
    std::vector<std::string> out;
    for (uint64_t i = 0; i < columns.count(); ++i) {
      const SqlColumnDef& c = columns[i];
      out.push_back(Std(c.Name) + " " + Std(c.Type) + (c.Constraint.IsEmpty() ? "" : " ") +
                    Std(c.Constraint) + (c.Indexed ? " I" : "") + (c.FullText ? " F" : ""));
    }
    return out;
  }
  std::vector<std::string> Statements() const {
    std::vector<std::string> out;
    for (const auto& run : ado_.statements) out.push_back(run.text);
    return out;
  }
  // The statements that changed something.
  std::vector<std::string> Ddl() const {
    std::vector<std::string> out;
    for (const auto& run : ado_.statements) {
      // The provider sends its changes through Connection.Execute and its probes another way, and
      // that alone separates them here. A statement that the server refused is listed too.
      if (run.via == "Connection.Execute") out.push_back(run.text);
    }
    return out;
  }
  // Does the table step of a registration by itself, without SyncObjectIndexes or SyncXmlSchemas.
  // The table is "persons" whatever the form, so forms given here should have person as their
  // root.
  int Sync(const char* form_text) {
    XmForm* form = Form(form_text);
    SqlColumnDefArray wanted;
    provider_->BuildObjectColumns(form, &wanted);
    return provider_->SyncSqlTable(connection_, Str("persons"), wanted);
  }

  // Static because the hook is a plain function pointer and cannot carry the fixture. The list
  // therefore outlives a test and SetUp has to empty it.
  static std::vector<std::string>& Schemas() {
    static std::vector<std::string> texts;
    return texts;
  }
  static void CaptureSchema(const char*, const char* bytes) { Schemas().push_back(bytes); }

  FakeAdo ado_;
  std::unique_ptr<XmSqlStorageProvider> provider_;
  JsOleObject* connection_ = nullptr;
  Ref<XmForm> form_;
  void (*saved_append_)(const char*, const char*) = nullptr;
};

// Methods and TEMP fields get no column, DOC-ONLY fields do. A MULTIPLE field becomes xml and
// loses both its NOT NULL and its index; a binary field ignores MAX-LEN; a LOCAL-TIME date is kept
// as 19 characters of text. A string parent_id is NOT NULL without being asked, while the date
// born drops its NOT-NULL. FT-IGNORE removes the full-text mark, and FT-NAME-EXPR adds the
// (ft_extra) column at the end.
TEST_F(AdoTablesTest, ColumnsFollowTheFormInBothDialects) {
  constexpr char kForm[] = R"(<QARSO-FORM><thing>
    <id TYPE="integer"/>
    <METHOD NAME="run" EXPR="1"/>
    <scratch TYPE="string" TEMP="1"/>
    <note TYPE="string" MAX-LEN="50" DOC-ONLY="1"/>
    <tags TYPE="string" MULTIPLE="1" INDEXED="1" NOT-NULL="1"/>
    <photo TYPE="binary" MAX-LEN="50"/>
    <text TYPE="string"/>
    <seen TYPE="date" LOCAL-TIME="1"/>
    <born TYPE="date" NOT-NULL="1"/>
    <parent_id TYPE="string" MAX-LEN="20"/>
    <count TYPE="integer" NOT-NULL="1" INDEXED="1"/>
    <flag TYPE="bool"/>
    <rate TYPE="real"/>
    <extra TYPE="variant"/>
    <quiet TYPE="string" MAX-LEN="9" FT-IGNORE="1" FT-NAME-EXPR="'x'"/>
  </thing></QARSO-FORM>)";
  EXPECT_EQ(Columns(kSqlDialectMsSql, kForm),
            (std::vector<std::string>{
                "id bigint", "note varchar(50) F", "tags xml F", "photo varbinary(MAX) F",
                "text varchar(MAX) F", "seen varchar(19)", "born datetime",
                "parent_id varchar(20) NOT NULL F", "count bigint NOT NULL I", "flag bit",
                "rate float", "extra xml", "quiet varchar(9)", "(ft_extra) varchar(255)"}));
  // The same columns and marks in the same order, with only the types changed: bigint becomes
  // number(20,0), bit number(1,0), varchar(MAX) clob, varbinary(MAX) blob and xml xmltype.
  EXPECT_EQ(Columns(kSqlDialectOracle, kForm),
            (std::vector<std::string>{
                "id number(20,0)", "note varchar2(50) F", "tags xmltype F", "photo blob F",
                "text clob F", "seen varchar2(19)", "born date",
                "parent_id varchar2(20) NOT NULL F", "count number(20,0) NOT NULL I",
                "flag number(1,0)", "rate float", "extra xmltype", "quiet varchar2(9)",
                "(ft_extra) varchar2(255)"}));
  // FT-EXPR alone adds no extra column; an integer parent_id needs NOT-NULL.
  EXPECT_EQ(Columns(kSqlDialectMsSql, R"(<QARSO-FORM><thing>
    <id TYPE="integer"/><parent_id TYPE="integer" FT-EXPR="'x'"/>
  </thing></QARSO-FORM>)"),
            (std::vector<std::string>{"id bigint", "parent_id bigint"}));
}

TEST_F(AdoTablesTest, CreatingATableWritesTheKeyIndexesAndFullTextIndex) {
  // An empty description means that the table does not exist, so Sync creates it instead of
  // altering it.
  ado_.Answer(std::string(kColumnsQuery) + "persons' ORDER BY ordinal_position", {});
  Provider(kSqlDialectMsSql);
  ScopedLogCapture log;
  ASSERT_OK(Sync(kPersons));
  // The order matters: both indexes need the table, and the full-text index also needs the primary
  // key that the first statement makes.
  EXPECT_EQ(Ddl(), (std::vector<std::string>{kPersonsCreate, kPersonsIndex, kPersonsFt}));
  EXPECT_TRUE(log.TextsOf("").empty());

  // Oracle: the key on the first column, no CONSTRAINT, no full-text index.
  ado_.statements.clear();
  Provider(kSqlDialectOracle);
  // The query for Oracle's DDL has no scripted answer, so here too the table counts as missing.
  ASSERT_OK(Sync(kPersons));
  EXPECT_EQ(Ddl(), (std::vector<std::string>{
                       "CREATE TABLE \"persons\" (\r\n\"id\" number(20,0) PRIMARY KEY\r\n, "
                       "\"code\" varchar2(50)\r\n, \"comment\" clob\r\n)",
                       "CREATE INDEX \"IX_persons_code\" ON \"persons\"\r\n( \"code\" ASC )"}));
}

// Names are cut to 30 characters. "IX_persons_" takes 11, which leaves 19 of the 24 letters, so
// the endings _one and _two are lost and both indexes get the same name. The column names have 28
// characters and stay whole.
TEST_F(AdoTablesTest, OracleCutsNamesSoLongIndexNamesCollide) {
  const std::string a(24, 'a');
  const std::string form = "<QARSO-FORM><person><id TYPE=\"integer\"/><" + a +
                           "_one TYPE=\"integer\" INDEXED=\"1\"/><" + a +
                           "_two TYPE=\"integer\" INDEXED=\"1\"/></person></QARSO-FORM>";
  const std::string first = "CREATE INDEX \"IX_persons_" + a.substr(0, 19) + "\" ON \"persons\"" +
                            "\r\n( \"" + a + "_two\" ASC )";
  // The key is the full text of the second index statement; the first differs in its column,
  // ending in _one, and so succeeds.
  ado_.failing[first] = "ORA-00955: name is already used by an existing object";
  Provider(kSqlDialectOracle);
  EXPECT_EQ(Sync(form.c_str()), 8);
  // The table, the first index and the refused second one. The failure comes back as status 8 and
  // does not undo the two statements before it.
  ASSERT_EQ(Ddl().size(), 3u);
  EXPECT_EQ(Ddl()[2], first);
}

// The key's name drops the parentheses of the table name. Only the large-fields table gets a
// full-text index, and there TYPE COLUMN tells the server to read from suffix what kind of
// document the binary data holds.
TEST_F(AdoTablesTest, TheFixedTablesKeepTheirOwnFullTextRules) {
  XmSqlStorageProvider& provider = Provider(kSqlDialectMsSql);
  SqlColumnDefArray columns;
  provider.BuildFixedColumns(kStaticUrlsTable, &columns);
  ASSERT_OK(provider.CreateSqlTable(connection_, Str(kStaticUrlsTable), columns));
  // The array is used again without being emptied: BuildFixedColumns replaces its contents, as the
  // second CREATE TABLE shows by holding none of the first table's columns.
  provider.BuildFixedColumns(kLargeFieldsTable, &columns);
  ASSERT_OK(provider.CreateSqlTable(connection_, Str(kLargeFieldsTable), columns));
  EXPECT_EQ(Ddl(), (std::vector<std::string>{
                       "CREATE TABLE [(qarso_static_urls)] (\r\n[path] varchar(255)\r\n, [data] "
                       "varbinary(MAX)\r\n, CONSTRAINT [PK_qarso_static_urls] PRIMARY KEY "
                       "CLUSTERED ([path] ),\r\n)",
                       "CREATE TABLE [(qarso_large_fields)] (\r\n[id] bigint\r\n, [doc_id] "
                       "bigint\r\n, [doc_url_path] varchar(64)\r\n, [data] varbinary(MAX)\r\n, "
                       "[suffix] varchar(32)\r\n, [plain_text] varchar(MAX)\r\n, CONSTRAINT "
                       "[PK_qarso_large_fields] PRIMARY KEY CLUSTERED ([id] ),\r\n)",
                       "CREATE INDEX [IX_qarso_large_fields_doc_id] ON [(qarso_large_fields)]\r\n"
                       "( [doc_id] ASC )",
                       "CREATE FULLTEXT INDEX ON [(qarso_large_fields)] (\r\n[data] TYPE COLUMN "
                       "[suffix],\r\n[plain_text])\r\nKEY INDEX [PK_qarso_large_fields]"}));
  Provider(kSqlDialectOracle).BuildFixedColumns(kStaticUrlsTable, &columns);
  EXPECT_EQ(Std(columns[0].Constraint), "NOT NULL");
}

TEST_F(AdoTablesTest, SynchronisationAddsReportsAndReleases) {
  const std::string query = std::string(kColumnsQuery) + "persons' ORDER BY ordinal_position";
  // The table as the persons form made it, plus an old NOT NULL column, and
  // a full-text index present.
  auto existing = [&] {
    ado_.Answer(query, Rows({"table_name", "ordinal_position", "column_name", "data_type",
                             "character_maximum_length", "is_nullable"},
                            {MsColumn("id", "bigint", 0, "NO"),
                             MsColumn("code", "varchar", 50, "YES"),
                             MsColumn("comment", "varchar", -1, "YES"),
                             MsColumn("old_count", "bigint", 0, "NO")}));
    // The row says is_enabled 0 and still no full-text index is made: the presence of a row
    // counts, not its value.
    ado_.Answer(std::string(kFtProbe) + "persons' )", Rows({"is_enabled"}, {{Long(0)}}));
  };
  existing();
  Provider(kSqlDialectMsSql);
  ScopedLogCapture log;
  ASSERT_OK(Sync(R"(<QARSO-FORM><person>
    <id TYPE="integer"/><code TYPE="string" MAX-LEN="100" INDEXED="1"/>
    <comment TYPE="string"/>
    <title TYPE="string" MAX-LEN="20" INDEXED="1"/>
    <count TYPE="integer" NOT-NULL="1"/><active TYPE="bool" NOT-NULL="1"/>
  </person></QARSO-FORM>)"));
  // A new NOT NULL column needs a default for the rows already there, '' for the bigint and 0 for
  // the bit. The index of a new column travels in the same statement. A column that the form no
  // longer has is kept but made nullable, so that inserts which leave it out still work.
  EXPECT_EQ(Ddl(), (std::vector<std::string>{
                       "ALTER TABLE [persons] ADD\r\n [title] varchar(20)\r\n, [count] bigint "
                       "NOT NULL DEFAULT('')\r\n, [active] bit NOT NULL DEFAULT(0)\r\n\r\n"
                       "CREATE INDEX [IX_persons_title] ON [persons]\r\n( [title] ASC )\r\n",
                       "ALTER TABLE [persons] ALTER COLUMN\r\n [old_count] bigint NULL\r\n"}));
  // code is 50 wide on the server and 100 in the form. That difference is reported as modified,
  // yet no statement changes the width.
  EXPECT_EQ(log.TextsOf(""), (std::vector<std::string>{"SQL table persons: new fields added",
                                                       "SQL table persons: fields modified",
                                                       "SQL table persons: fields deleted"}));

  // The same table on Oracle: nothing reaches it and nothing is released.
  ado_.statements.clear();
  ado_.Answer(std::string(kOracleDdlQuery) + "persons'",
              Rows({"t1"}, {{FakeAdoBstr("CREATE TABLE \"APP\".\"PERSONS\" (\"id\" NUMBER(20,0) "
                                         "NOT NULL, \"old\" NUMBER(20,0) NOT NULL)")}}));
  Provider(kSqlDialectOracle);
  ASSERT_OK(Sync(kPersons));
  EXPECT_TRUE(Ddl().empty());
}

TEST_F(AdoTablesTest, AMissingFullTextIndexIsMadeAndAnUnreadableRowStopsTheRun) {
  const std::string query = std::string(kColumnsQuery) + "persons' ORDER BY ordinal_position";
  ado_.Answer(query, Rows({"table_name", "ordinal_position", "column_name", "data_type",
                           "character_maximum_length", "is_nullable"},
                          {MsColumn("id", "bigint", 0, "NO"),
                           MsColumn("code", "varchar", 50, "YES"),
                           MsColumn("comment", "varchar", -1, "YES")}));
  Provider(kSqlDialectMsSql);
  ASSERT_OK(Sync(kPersons));
  // The columns agree with the form, so nothing is altered. The full-text probe finds no row, and
  // that index alone is made.
  EXPECT_EQ(Ddl(), std::vector<std::string>{kPersonsFt});

  // A field that cannot be read fails the run before any statement.
  ado_.statements.clear();
  // These rows lack the length and nullable fields that the query asks for. If the provider took
  // the rows it could read as the whole table, it would go on to add columns that may exist.
  ado_.Answer(query, Rows({"column_name", "data_type"},
                          {{FakeAdoBstr("id"), FakeAdoBstr("bigint")},
                           {FakeAdoBstr("count"), FakeAdoBstr("bigint")}}));
  ScopedLogCapture log;
  EXPECT_NE(Sync(kPersons), 0);
  EXPECT_EQ(Statements(), std::vector<std::string>{query});
  EXPECT_TRUE(log.TextsOf("").empty());
}

// Of the fields marked INDEXED only code gets indexes: id is already the primary key, tags is an
// xml column and note is DOC-ONLY. INDEX-INCLUDE-FIELDS asks for a second index that carries the
// other columns; it leaves out code itself, note, scratch and the variant field any.
constexpr char kIndexedForm[] = R"(<QARSO-FORM><person>
  <id TYPE="integer" INDEXED="1"/>
  <code TYPE="string" MAX-LEN="20" INDEXED="1" INDEX-INCLUDE-FIELDS="1"/>
  <name TYPE="string" MAX-LEN="40"/>
  <tags TYPE="string" MULTIPLE="1" INDEXED="1"/>
  <note TYPE="string" DOC-ONLY="1" INDEXED="1"/>
  <scratch TYPE="string" TEMP="1"/>
  <any TYPE="variant"/>
  <comment TYPE="string"/>
</person></QARSO-FORM>)";

TEST_F(AdoTablesTest, MissingIndexesAreMadeAndPresentOnesLeftAlone) {
  XmSqlStorageProvider& provider = Provider(kSqlDialectMsSql);
  ASSERT_OK(provider.SyncObjectIndexes(connection_, Str("persons"), Form(kIndexedForm)));
  // Each index is looked up by name just before it is made. The plain one is named IX_ and the one
  // with included columns IXC_, so either can exist without the other.
  EXPECT_EQ(Statements(),
            (std::vector<std::string>{
                std::string(kIndexProbe) + "IX_persons_code'",
                "CREATE INDEX [IX_persons_code] ON [persons]\r\n( [code] ASC )",
                std::string(kIndexProbe) + "IXC_persons_code'",
                "CREATE INDEX [IXC_persons_code] ON [persons]\r\n( [code] ASC )\r\n"
                "INCLUDE ( [id], [name], [tags], [comment] )"}));

  // An index of the expected name counts, whatever its columns.
  ado_.statements.clear();
  ado_.Answer(std::string(kIndexProbe) + "IX_persons_code'",
              Rows({"object_id", "index_id"}, {{Long(7), Long(2)}}));
  ado_.failing["CREATE INDEX [IXC_persons_code] ON [persons]\r\n( [code] ASC )\r\n"
               "INCLUDE ( [id], [name], [tags], [comment] )"] = "no room";
  // The first index is found, so the failing statement is the only change tried, and its failure
  // is returned to the caller.
  EXPECT_EQ(provider.SyncObjectIndexes(connection_, Str("persons"), form_.get()), 8);
  EXPECT_EQ(Ddl().size(), 1u);

  // Oracle refuses a form that asks for an index, not one that does not.
  EXPECT_EQ(Provider(kSqlDialectOracle).SyncObjectIndexes(connection_, Str("persons"), form_.get()),
            3);
  // The code field of kPersons is INDEXED, which is enough for the refusal; INDEX-INCLUDE-FIELDS
  // plays no part in it.
  EXPECT_EQ(provider_->SyncObjectIndexes(connection_, Str("persons"), Form(kPersons)), 3);
  ASSERT_OK(provider_->SyncObjectIndexes(
      connection_, Str("persons"),
      Form(R"(<QARSO-FORM><person><id TYPE="integer"/></person></QARSO-FORM>)")));
}

// Each record tests one condition. address has a single indexed field and no string, so it gets a
// collection. two has two indexed fields and gets none. texts has one, but also a string open to
// full-text search, and gets none; quiet is the same record with FT-IGNORE and does get one. held
// is TEMP and has no column. The apostrophes in TITLE test the quoting of the schema.
constexpr char kAddressForm[] = R"(<QARSO-FORM><person>
  <id TYPE="integer"/>
  <address>
    <zip TYPE="integer" INDEXED="1" TITLE="Zip 'code'"/>
    <geo><lat TYPE="real"/></geo>
  </address>
  <two><a TYPE="integer" INDEXED="1"/><b TYPE="integer" INDEXED="1"/></two>
  <texts><k TYPE="integer" INDEXED="1"/><s TYPE="string"/></texts>
  <quiet FT-IGNORE="1"><k TYPE="integer" INDEXED="1"/><s TYPE="string"/></quiet>
  <held TEMP="1"><k TYPE="integer" INDEXED="1"/></held>
</person></QARSO-FORM>)";

TEST_F(AdoTablesTest, RecordColumnsWithOneIndexedFieldGetASchemaCollection) {
  XmSqlStorageProvider& provider = Provider(kSqlDialectMsSql);
  ScopedLogCapture log;
  ASSERT_OK(provider.SyncXmlSchemas(connection_, Str("persons"), Form(kAddressForm)));
  ASSERT_EQ(Schemas().size(), 2u);
  TempDir dir;
  for (const std::string& schema : Schemas()) {
    // With --noout xmllint prints nothing for a file it can read, and 2>&1 brings its complaints
    // into the output, so an empty result means a readable schema.
    EXPECT_EQ(RunCommand("xmllint --noout " + ShellQuote(dir.WriteFile("s.xsd", schema)) +
                         " 2>&1"),
              "")
        << schema;
  }
  // Any apostrophe of the schema is doubled, so it stays one SQL string.
  std::string quoted = Schemas()[0];
  // The insertion moves the found apostrophe to at + 1, so the search goes on at at + 2. From at +
  // 1 it would find the same one again and never end. Zip 'code' becomes Zip ''code''.
  for (size_t at = quoted.find('\''); at != std::string::npos; at = quoted.find('\'', at + 2)) {
    quoted.insert(at, "'");
  }
  // Each collection is looked up, created and only then given to its column, since the ALTER
  // refers to it by name. The second schema is compared as captured because it has no apostrophe
  // to double.
  EXPECT_EQ(Statements(),
            (std::vector<std::string>{
                std::string(kSchemaProbe) + "XmlSchema_person_address'",
                "CREATE XML SCHEMA COLLECTION [XmlSchema_person_address] AS '" + quoted + "'",
                "ALTER TABLE [persons] ALTER COLUMN [address] xml([XmlSchema_person_address])",
                std::string(kSchemaProbe) + "XmlSchema_person_quiet'",
                "CREATE XML SCHEMA COLLECTION [XmlSchema_person_quiet] AS '" + Schemas()[1] + "'",
                "ALTER TABLE [persons] ALTER COLUMN [quiet] xml([XmlSchema_person_quiet])"}));
  EXPECT_EQ(log.TextsOf(""), (std::vector<std::string>{"XML schema added: persons address",
                                                       "XML schema added: persons quiet"}));
}

// An end that cannot be read fails each of the start-up's probes with its
// message: no table is taken for missing, no collection, index or catalog
// is made, and no list ends early as if complete.
TEST_F(AdoTablesTest, AnUnreadableEndFailsEveryProbeWithItsMessage) {
  const struct {
    const char* name;
    uint32_t dialect;
    // The provider is passed in when the case runs, because each round makes a new one and a
    // reference kept in the table would point to a destroyed object.
    std::function<int(XmSqlStorageProvider&)> run;
  } cases[] = {
      {"columns", kSqlDialectMsSql, [&](XmSqlStorageProvider&) { return Sync(kPersons); }},
      {"oracle columns", kSqlDialectOracle, [&](XmSqlStorageProvider&) { return Sync(kPersons); }},
      {"indexes", kSqlDialectMsSql,
       [&](XmSqlStorageProvider& p) {
         return p.SyncObjectIndexes(connection_, Str("persons"), Form(kIndexedForm));
       }},
      {"schema usages", kSqlDialectMsSql,
       [&](XmSqlStorageProvider& p) { return p.LoadXmlSchemaUsage(connection_); }},
      {"schema collection", kSqlDialectMsSql,
       [&](XmSqlStorageProvider& p) {
         return p.SyncXmlSchemas(connection_, Str("persons"), Form(kAddressForm));
       }},
      {"full-text catalog", kSqlDialectMsSql,
       [&](XmSqlStorageProvider& p) { return p.EnsureFtCatalog(connection_); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    XmSqlStorageProvider& provider = Provider(c.dialect);
    ado_.statements.clear();
    // Set after Provider() and cleared right after the run, so that only the probe under test
    // meets the error.
    ado_.eof_error = "connection reset";
    const int status = c.run(provider);
    ado_.eof_error.clear();
    EXPECT_NE(status, 0);
    EXPECT_STREQ(GetLastRaisedMessageForTest(), "connection reset");
    // Just the failed probe: the run ends there, without a second query or a change.
    EXPECT_EQ(Statements().size(), 1u);
    EXPECT_TRUE(Ddl().empty());
  }
}

TEST_F(AdoTablesTest, SchemaUsagesSkipColumnsAndAFailingAlterOnlyReports) {
  XmSqlStorageProvider& provider = Provider(kSqlDialectMsSql);
  ado_.Answer(
      "select t.name table_name, c.object_id, c.name, u.xml_collection_id from sys.all_columns "
      "as c inner join sys.column_xml_schema_collection_usages as u on c.object_id = "
      "u.object_id and c.column_id = u.column_id inner join sys.tables as t on t.object_id = "
      "c.object_id",
      Rows({"table_name", "object_id", "name", "xml_collection_id"},
           {{FakeAdoBstr("persons"), Long(1), FakeAdoBstr("quiet"), Long(3)},
            {FakeAdoBstr("persons"), Long(1), FakeAdoBstr("quiet"), Long(3)}}));
  // Must come before SyncXmlSchemas on the same provider, because the result is kept in its
  // XmlSchemaUsages. The two equal rows give one usage with one column.
  ASSERT_OK(provider.LoadXmlSchemaUsage(connection_));
  ASSERT_EQ(provider.XmlSchemaUsages.size(), 1u);
  EXPECT_EQ(provider.XmlSchemaUsages[0].Columns.size(), 1u);

  // The collection exists already: only the ALTER, which fails.
  ado_.statements.clear();
  ado_.Answer(std::string(kSchemaProbe) + "XmlSchema_person_address'",
              Rows({"xml_collection_id"}, {{Long(9)}}));
  const std::string alter =
      "ALTER TABLE [persons] ALTER COLUMN [address] xml([XmlSchema_person_address])";
  ado_.failing[alter] = "Column is in use";
  ScopedLogCapture log;
  // Success is expected although the ALTER fails: the column keeps its old type and the failure
  // only reaches the log. No probe for quiet appears below, since the loaded usages already list
  // that column.
  ASSERT_OK(provider.SyncXmlSchemas(connection_, Str("persons"), Form(kAddressForm)));
  EXPECT_EQ(Statements(), (std::vector<std::string>{
                              std::string(kSchemaProbe) + "XmlSchema_person_address'", alter}));
  ASSERT_EQ(log.TextsOf("").size(), 2u);  // BAD SQL, then the report
  EXPECT_EQ(log.TextsOf("")[1].rfind("Unable to set field XML Schema: persons address\r\n", 0),
            0u);
  EXPECT_NE(log.TextsOf("")[1].find("Column is in use"), std::string::npos);

  // Oracle has none of these catalog views.
  ado_.statements.clear();
  XmSqlStorageProvider& oracle = Provider(kSqlDialectOracle);
  ASSERT_OK(oracle.LoadXmlSchemaUsage(connection_));
  ASSERT_OK(oracle.SyncXmlSchemas(connection_, Str("persons"), form_.get()));
  EXPECT_TRUE(ado_.statements.empty());
}

TEST_F(AdoTablesTest, OracleDdlGivesColumnsWithNormalisedTypes) {
  Provider(kSqlDialectOracle);
  // Scripts the DDL for a table and reads it back at once, so each call replaces the previous
  // answer for that table.
  auto read = [&](const char* table, const std::string& ddl, SqlColumnDefArray* out) {
    ado_.Answer(std::string(kOracleDdlQuery) + table + "'", Rows({"t1"}, {{FakeAdoBstr(ddl)}}));
    return ReadOracleColumns(connection_, Str(table), out);
  };
  SqlColumnDefArray columns;
  // Commas inside brackets or quotes do not separate columns, so NUMBER(20,0) and the name "a, b"
  // stay whole. The PRIMARY KEY clause gives no column. The table matches although it is in
  // capitals and carries an owner's name.
  ASSERT_OK(read("persons",
                 "\n  CREATE TABLE \"APP\".\"PERSONS\" \n   (\t\"id\" NUMBER(20,0), \n\t\"doc\" "
                 "\"SYS\".\"XMLTYPE\" , \n\t\"amount\" FLOAT(126), \"a, b\" VARCHAR2(10 CHAR),\n"
                 "\t PRIMARY KEY (\"id\") USING INDEX\n   ) SEGMENT CREATION IMMEDIATE",
                 &columns));
  std::vector<std::string> got;
  for (uint64_t i = 0; i < columns.count(); ++i) {
    got.push_back(Std(columns[i].Name) + " " + Std(columns[i].Type) + Std(columns[i].Constraint));
  }
  // Types come out in lower case and without blanks, so VARCHAR2(10 CHAR) gives varchar2(10char).
  // The owner "SYS" and the precision of FLOAT are dropped.
  EXPECT_EQ(got, (std::vector<std::string>{"id number(20,0)", "doc xmltype", "amount float",
                                           "a, b varchar2(10char)"}));

  SqlColumnDefArray none;
  ASSERT_OK(ReadOracleColumns(connection_, Str("ghosts"), &none));  // no row: no table
  EXPECT_EQ(none.count(), 0u);
  const struct {
    const char* ddl;
  } bad[] = {{"CREATE TABLE \"OTHERS\" (\"id\" NUMBER)"},
             {"CREATE TABLE \"PERSONS\" \"id\" NUMBER"},
             {"CREATE TABLE \"PERSONS\" (\"id\" NUMBER"},
             {"CREATE TABLE \"PERSONS\" (\"id NUMBER)"}};
  // In turn: another table's DDL, no opening bracket, no closing bracket and a name whose quote
  // never ends. Each gives status 13, so damaged text is not mistaken for a missing table.
  for (const auto& c : bad) {
    SCOPED_TRACE(c.ddl);
    SqlColumnDefArray out;
    EXPECT_EQ(read("persons", c.ddl, &out), 13);
  }
}

TEST_F(AdoTablesTest, RegistrationRunsTheWholeSynchronisationOnce) {
  const std::string query = std::string(kColumnsQuery) + "persons' ORDER BY ordinal_position";
  XmSqlStorageProvider& provider = Provider(kSqlDialectMsSql);
  // The server finds the index that the table's creation made.
  ado_.Answer(std::string(kIndexProbe) + "IX_persons_code'",
              Rows({"object_id", "index_id"}, {{Long(7), Long(2)}}));
  // The table query has no answer yet, so the table is made together with its index. The index
  // step that follows finds the name scripted above and does not create it again.
  ASSERT_OK(provider.PrepareCatalogStorage(Form(kPersons)));
  EXPECT_EQ(Ddl(), (std::vector<std::string>{kPersonsCreate, kPersonsIndex, kPersonsFt}));

  // Against the server's description of the new table nothing is made.
  ado_.statements.clear();
  ado_.Answer(query, Rows({"table_name", "ordinal_position", "column_name", "data_type",
                           "character_maximum_length", "is_nullable"},
                          {MsColumn("id", "bigint", 0, "NO"),
                           MsColumn("code", "varchar", 50, "YES"),
                           MsColumn("comment", "varchar", -1, "YES")}));
  // Without this row the full-text index would count as missing and be made a second time.
  ado_.Answer(std::string(kFtProbe) + "persons' )", Rows({"is_enabled"}, {{Long(1)}}));
  ASSERT_OK(provider.PrepareCatalogStorage(form_.get()));
  EXPECT_TRUE(Ddl().empty());

  // Oracle: an indexed element fails the registration with its message.
  ado_.Answer(std::string(kOracleDdlQuery) + "persons'",
              Rows({"t1"}, {{FakeAdoBstr("CREATE TABLE \"PERSONS\" (\"id\" NUMBER(20,0), "
                                         "\"code\" VARCHAR2(50), \"comment\" CLOB)")}}));
  ado_.statements.clear();
  // The scripted table already has the form's three columns, so the index on code is the only
  // thing left to refuse, with the same status 3 that SyncObjectIndexes gives.
  EXPECT_EQ(Provider(kSqlDialectOracle).PrepareCatalogStorage(form_.get()), 3);
  EXPECT_EQ(std::string(GetLastRaisedMessageForTest()).rfind("Unable to register object type ", 0),
            0u);
  EXPECT_TRUE(Ddl().empty());
}

TEST_F(AdoTablesTest, ASecondOpeningComparesTheFixedTables) {
  const std::vector<std::string> columns = {"table_name", "ordinal_position", "column_name",
                                            "data_type", "character_maximum_length",
                                            "is_nullable"};
  auto query = [](const char* table) {
    return std::string(kColumnsQuery) + table + "' ORDER BY ordinal_position";
  };
  // The types and lengths repeat what the creation of the fixed tables writes, for example 255 for
  // path and -1 for varbinary(MAX). A change to the built-in columns has to be made here as well.
  ado_.Answer(query(kStaticUrlsTable), Rows(columns, {MsColumn("path", "varchar", 255, "NO"),
                                                      MsColumn("data", "varbinary", -1, "YES")}));
  ado_.Answer(query(kLargeFieldsTable),
              Rows(columns, {MsColumn("id", "bigint", 0, "NO"), MsColumn("doc_id", "bigint", 0, "YES"),
                             MsColumn("doc_url_path", "varchar", 64, "YES"),
                             MsColumn("data", "varbinary", -1, "YES"),
                             MsColumn("suffix", "varchar", 32, "YES"),
                             MsColumn("plain_text", "varchar", -1, "YES")}));
  ado_.Answer(std::string(kFtProbe) + kLargeFieldsTable + "' )", Rows({"is_enabled"}, {{Long(1)}}));
  ado_.Answer("SELECT * FROM sys.fulltext_catalogs WHERE name = 'FT_Catalog'",
              Rows({"name"}, {{FakeAdoBstr("FT_Catalog")}}));
  ScopedLogCapture log;
  // Everything the opening looks for has been scripted: both tables, the full-text index and the
  // catalog. Leaving one answer out would make the provider create that object, and Ddl() would no
  // longer be empty.
  ASSERT_OK(Provider(kSqlDialectMsSql).OpenDatabase());
  EXPECT_TRUE(Ddl().empty());
  EXPECT_TRUE(log.TextsOf("").empty());
}

}  // namespace
