// Static URL entries, documents at plain URLs and large fields of an ADO
// database: golden statements and every bound parameter byte for byte
// through the recording ADO model, whose scripted rows play the stored
// data.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ado_docs_support.h"
#include "base/t_read_buf_file.h"
#include "documents/doc_load_options.h"
#include "elements/element_settings.h"

namespace {

// Each test calls the provider and checks the exact text of what it sent and the bytes it bound.
// Sent() returns the statements run since its previous call but leaves them in ado_.statements, so
// LastParams() still works afterwards. A statement without a scripted answer finds no row, which
// is how the tests play a missing entry. Round trips feed the bytes that a store bound back as the
// answer to the matching load, so writing and reading are checked against each other.
constexpr char kPath[] = "/dir/it''s.bin";  // as the statements write it

// A block holding the bytes.
struct BlockOf : BmBlock {
  // The length comes from the string, so zero bytes are kept. A failed Write is recorded with
  // EXPECT because gtest's ASSERT macros cannot be used in a constructor.
  explicit BlockOf(const std::string& bytes) {
    uint64_t written = 0;
    EXPECT_EQ(Write(bytes.data(), bytes.size(), &written), 0);
  }
};

// Built from pointer and size, so a zero byte does not end the result early.
std::string BytesOf(const BmBlock& block) {
  return std::string(reinterpret_cast<const char*>(block.data), block.size);
}

class AdoStaticUrlsTest : public AdoDocsTest {
 protected:
  // The path cell is "p" whatever URL is loaded, so the tests hold only while a load does not
  // compare the returned path with the one it asked for.
  void AnswerData(const std::string& sql, const std::string& bytes) {
    AnswerRow(sql, {"path", "data"}, {FakeAdoBstr("p"), FakeAdoByteArray(bytes)});
  }
  // The parameters of the last statement.
  std::vector<FakeAdoParam> LastParams() const { return ado_.statements.back().params; }
};

TEST_F(AdoStaticUrlsTest, EntriesAreStoredReplacedLoadedAndDeleted) {
  XmSqlStorageProvider& provider = Provider(kSqlDialectMsSql);
  const BmUrl url = Url("x-local://db/dir/it's.bin");
  // The URL's path /dir/it's.bin becomes the literal '/dir/it''s.bin'. Without the doubling the
  // apostrophe would end the SQL string.
  const std::string key = std::string(" WHERE [path] = '") + kPath + "'";
  const std::string probe = "SELECT [path] FROM [(qarso_static_urls)]" + key;
  // The explicit length 3 is needed: the first byte is zero, so a plain C string would come out
  // empty.
  BlockOf first(std::string("\x00\x27\xFF", 3));
  ASSERT_OK(provider.PutUrl(url, first));
  EXPECT_EQ(Sent(), (std::vector<std::string>{
                        probe, std::string("INSERT INTO [(qarso_static_urls)]([path],[data]) "
                                           "VALUES ('") +
                                   kPath + "',?)"}));
  // Zero bytes and bytes no code page has arrive as one binary parameter.
  ASSERT_EQ(LastParams().size(), 1u);
  EXPECT_EQ(LastParams()[0].type, 204);
  EXPECT_EQ(LastParams()[0].bytes, std::string("\x00\x27\xFF", 3));
  const std::string load = "SELECT * FROM [(qarso_static_urls)]" + key;
  AnswerData(load, LastParams()[0].bytes);
  BmBlock back;
  ASSERT_OK(provider.LoadUrl(url, &back));
  EXPECT_EQ(BytesOf(back), std::string("\x00\x27\xFF", 3));
  EXPECT_EQ(Sent(), std::vector<std::string>{load});

  // PutUrl chooses its statement by this probe. Unanswered, it led to the INSERT above; now that
  // it returns a row, the same call must send an UPDATE.
  AnswerRow(probe, {"path"}, {FakeAdoBstr("/dir/it's.bin")});
  BlockOf second("second");
  ASSERT_OK(provider.PutUrl(url, second));
  EXPECT_EQ(Sent(), (std::vector<std::string>{
                        probe, std::string("UPDATE [(qarso_static_urls)] SET path='") + kPath +
                                   "',data=?" + key}));
  EXPECT_EQ(LastParams()[0].bytes, "second");

  // The bound bytes are read before LoadUrl runs, because LastParams() looks at the newest
  // statement and that would then be the SELECT.
  AnswerData(load, LastParams()[0].bytes);
  BmBlock out;
  ASSERT_OK(provider.LoadUrl(url, &out));
  EXPECT_EQ(Sent(), std::vector<std::string>{load});
  EXPECT_EQ(BytesOf(out), "second");

  // An unknown path: 4, the block as it was.
  BmBlock kept;
  // Filled beforehand, so that a block left alone can be told from one that was cleared.
  kept.AssignStr(BmStr::FromText("kept"));
  EXPECT_EQ(provider.LoadUrl(Url("x-local://db/none"), &kept), 4);
  EXPECT_EQ(BytesOf(kept), "kept");
  // Called for its effect alone: it takes the failed load out of what the next comparison sees.
  Sent();

  // Deleted through the document slot; a missing path succeeds alike.
  ASSERT_OK(provider.DeleteDoc(url, nullptr, 0));
  // The expected list holds just two statements, so a delete sends no probe and does not treat the
  // absence of a row as a failure.
  ASSERT_OK(provider.DeleteDoc(Url("x-local://db/none"), nullptr, 0));
  EXPECT_EQ(Sent(),
            (std::vector<std::string>{
                std::string("DELETE FROM [(qarso_static_urls)] WHERE path = '") + kPath + "'",
                "DELETE FROM [(qarso_static_urls)] WHERE path = '/none'"}));
}

// Oracle's UPDATE and DELETE put path and data in double quotes, where the SQL Server forms in the
// test above leave those names bare. A change to one dialect's text must not leak into the other.
TEST_F(AdoStaticUrlsTest, OracleQuotesEveryNameAndReadsChunks) {
  XmSqlStorageProvider& provider = Provider(kSqlDialectOracle);
  const BmUrl url = Url("x-local://db/a.bin");
  const std::string key = " WHERE \"path\" = '/a.bin'";
  const std::string probe = "SELECT \"path\" FROM \"(qarso_static_urls)\"" + key;
  BlockOf data(std::string("\x00\x01", 2));
  ASSERT_OK(provider.PutUrl(url, data));
  // The first PutUrl ran with the probe unanswered and inserted. This answer makes the second one
  // update, so one list shows both branches.
  AnswerRow(probe, {"path"}, {FakeAdoBstr("/a.bin")});
  ASSERT_OK(provider.PutUrl(url, data));
  ASSERT_OK(provider.DeleteDoc(url, nullptr, 0));
  EXPECT_EQ(Sent(),
            (std::vector<std::string>{
                probe, "INSERT INTO \"(qarso_static_urls)\"(\"path\",\"data\") VALUES ('/a.bin',?)",
                probe, "UPDATE \"(qarso_static_urls)\" SET \"path\"='/a.bin',\"data\"=?" + key,
                "DELETE FROM \"(qarso_static_urls)\" WHERE \"path\" = '/a.bin'"}));

  // Long enough that the field arrives in several GetChunk calls, whose pieces must add up to all
  // 2500 bytes.
  const std::string big(2500, 'z');
  AnswerData("SELECT * FROM \"(qarso_static_urls)\"" + key, big);
  BmBlock out;
  ASSERT_OK(provider.LoadUrl(url, &out));
  EXPECT_EQ(BytesOf(out), big);
  EXPECT_EQ(std::count(ado_.log.begin(), ado_.log.end(), "Field.GetChunk"), 4);
}

constexpr char kNoteForm[] = R"(<QARSO-FORM><note><title TYPE="string"/></note></QARSO-FORM>)";

TEST_F(AdoStaticUrlsTest, DocumentsAtPlainUrlsAreTheirXmlText) {
  // The returned reference is not needed here: the fixture keeps the provider in provider_, which
  // the loads below use.
  Provider(kSqlDialectMsSql);
  WriteForm("note.xmd", kNoteForm);
  DocRef doc = NewDoc("note.xmd", "x-local://db/notes/a.xml");
  Set(doc.get(), "title", "It's here");
  ASSERT_OK(SaveDoc(doc.get()));
  std::vector<std::string> sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1], "INSERT INTO [(qarso_static_urls)]([path],[data]) VALUES ('/notes/a.xml',?)");
  const std::string stored = LastParams().at(0).bytes;
  // rfind with position 0 can match only at the start, so this is a "begins with" test.
  EXPECT_EQ(stored.rfind("<?xml version=\"1.0\"", 0), 0u) << stored;
  // The saved text has to name its form as well as carry the data.
  EXPECT_NE(stored.find("note.xmd"), std::string::npos) << stored;

  // Loading a document writes path bare, while LoadUrl above writes [path]. The scripted answer
  // must use the text of the route under test or the load finds no row.
  const std::string load = "SELECT * FROM [(qarso_static_urls)] WHERE path = '/notes/a.xml'";
  AnswerData(load, stored);
  Ref<XmDoc> loaded = Ref<XmDoc>::Adopt(XmDoc::New());
  loaded->Url = Url("x-local://db/notes/a.xml");
  ASSERT_OK(provider_->LoadDoc(loaded.get(), DocLoadOptions()));
  EXPECT_EQ(Sent(), std::vector<std::string>{load});
  EXPECT_EQ(DocXml(loaded.get()), DocXml(doc.get()));

  // XML that does not parse: the reader's failure.
  AnswerData("SELECT * FROM [(qarso_static_urls)] WHERE path = '/bad.xml'", "<note><title>");
  Ref<XmDoc> bad = Ref<XmDoc>::Adopt(XmDoc::New());
  bad->Url = Url("x-local://db/bad.xml");
  // The same 13 bytes are parsed directly to learn which status and message the reader gives. The
  // test then asks LoadDoc for the same outcome without fixing the parser's code or wording.
  TReadBufFile reference("<note><title>", 13);
  Ref<XmDoc> oracle = Ref<XmDoc>::Adopt(XmDoc::New());
  oracle->Url = bad->Url;
  int expected = oracle->ReadXmlStream(&reference, DocLoadOptions());
  // Copied now, because the LoadDoc below raises its own error and LastError() would then return
  // that one.
  std::string message = LastError();
  // If the reader accepted the text, the comparison below would prove nothing about failures.
  ASSERT_NE(expected, 0);
  EXPECT_EQ(provider_->LoadDoc(bad.get(), DocLoadOptions()), expected);
  EXPECT_EQ(LastError(), message);
}

// Large fields ---------------------------------------------------------

constexpr char kInsertHead[] =
    "INSERT INTO [(qarso_large_fields)] (id,doc_id,doc_url_path,data,suffix,plain_text) VALUES (";

// The id an INSERT of a large field wrote.
std::string InsertedId(const std::string& sql) {
  // Expects sql to begin with kInsertHead. The id runs from there to the next comma, so
  // "77,NULL,..." after the head gives "77".
  size_t at = std::string(kInsertHead).size();
  return sql.substr(at, sql.find(',', at) - at);
}

TEST_F(AdoStaticUrlsTest, LargeFieldsAreInsertedThenUpdated) {
  XmSqlStorageProvider& provider = Provider(kSqlDialectMsSql);
  const BmUrl person = Url("x-db-obj://db/person/0x1A.xml");
  TReadBufFile data("\x00\x01\x02", 3);
  uint64_t id = 0;
  // Passing 0 asks the provider to choose an id, which comes back in the last argument.
  ASSERT_OK(provider.PutLargeField(person, BmStr(), 0, &data, BmStr::FromText("text/plain"), &id));
  std::vector<std::string> sent = Sent();
  ASSERT_EQ(sent.size(), 1u);  // a new id needs no probe
  // The statement writes the id as a signed 64-bit number, so the unsigned id is cast before it is
  // printed.
  const std::string literal = std::to_string(static_cast<int64_t>(id));
  EXPECT_NE(id, 0u);
  // The key 0x1A in the URL is 26, written as doc_id. The URL path stays empty because the object
  // id already names the owner.
  EXPECT_EQ(sent[0], kInsertHead + literal + ",26,'',?,'','')");
  EXPECT_EQ(LastParams().at(0).type, 204);
  EXPECT_EQ(LastParams().at(0).bytes, std::string("\x00\x01\x02", 3));

  const std::string key = " WHERE id = " + literal;
  AnswerRow("SELECT id FROM [(qarso_large_fields)]" + key, {"id"},
            {ServerValueOf(literal, {}, nullptr)});
  // The content type is given in capitals and still counts as HTML: the tags go and plain_text
  // becomes 'Hello'.
  TReadBufFile html("<p>Hello</p>", 12);
  uint64_t again = 0;
  ASSERT_OK(
      provider.PutLargeField(person, BmStr(), id, &html, BmStr::FromText("TEXT/HTML"), &again));
  EXPECT_EQ(again, id);
  // The two blanks before WHERE are intended: one ends the SET part and one begins key. The owner
  // columns are not written again on an update.
  EXPECT_EQ(Sent(), (std::vector<std::string>{
                        "SELECT id FROM [(qarso_large_fields)]" + key,
                        "UPDATE [(qarso_large_fields)] SET data=?,plain_text='Hello' " + key}));
  EXPECT_EQ(LastParams().at(0).bytes, "<p>Hello</p>");
}

TEST_F(AdoStaticUrlsTest, OwnersAndPlainTextsFollowTheUrlAndContentType) {
  XmSqlStorageProvider& provider = Provider(kSqlDialectMsSql);
  // The blanks around the text are dropped before it is cut to 10240 characters. Cutting first
  // would leave two blanks at the front and only 10238 letters.
  const std::string long_html = "<p>  " + std::string(11000, 'w') + " </p>";
  // A URL without an object id, even one under person such as it's.xml, gives a NULL doc_id and
  // stores its path instead, with apostrophes doubled.
  const struct {
    const char* url;
    const char* content_type;
    std::string data;
    std::string tail;  // the statement after the id
  } cases[] = {
      {"x-db-obj://db/person/it's.xml", "text/plain", "x", ",NULL,'/person/it''s.xml',?,'','')"},
      {"x-local://db/files/a.htm", "text/html", "<ul><li>One</li></ul>",
       // The model keeps the low byte of each UTF-16 unit: the bullet
       // U+2022 reads as a double quote.
       ",NULL,'/files/a.htm',?,'','\" One')"},
      {"x-local://db/files/b.htm", "text/html", long_html,
       ",NULL,'/files/b.htm',?,'','" + std::string(10240, 'w') + "')"},
  };
  uint64_t id = 77;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    TReadBufFile data(c.data.data(), c.data.size());
    uint64_t out = 0;
    // An id without a row is inserted under that id.
    ASSERT_OK(provider.PutLargeField(Url(c.url), BmStr(), id, &data,
                                     BmStr::FromText(c.content_type), &out));
    EXPECT_EQ(out, id);
    std::vector<std::string> sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], "SELECT id FROM [(qarso_large_fields)] WHERE id = 77");
    EXPECT_EQ(sent[1], kInsertHead + std::string("77") + c.tail);
    // Only plain_text is stripped and cut; the bound data stays the full original.
    EXPECT_EQ(LastParams().at(0).bytes, c.data);
  }
}

TEST_F(AdoStaticUrlsTest, LargeFieldsLoadAndDeleteByTheSameSignedId) {
  XmSqlStorageProvider& provider = Provider(kSqlDialectMsSql);
  // As a signed number this is -2^63 + 5, which is -9223372036854775803. Insert, load and delete
  // must all write that same literal, or a field stored under a large id could not be found again.
  const uint64_t top_bit = 0x8000000000000005ull;
  const std::string literal = "-9223372036854775803";
  TReadBufFile data("abc", 3);
  uint64_t out = 0;
  ASSERT_OK(provider.PutLargeField(Url("x-local://db/f"), BmStr(), top_bit, &data,
                                   BmStr::FromText("text/plain"), &out));
  EXPECT_EQ(InsertedId(ado_.statements.back().text), literal);
  const std::string load = "SELECT * FROM [(qarso_large_fields)] WHERE id = " + literal;
  AnswerRow(load, {"id", "data"}, {ServerValueOf(literal, {}, nullptr), FakeAdoByteArray("abc")});
  BmBlock field;
  ASSERT_OK(provider.LoadLargeField(BmUrl(), top_bit, BmStr(), 0, &field));
  EXPECT_EQ(BytesOf(field), "abc");
  BmBlock nothing;
  EXPECT_EQ(provider.LoadLargeField(BmUrl(), 12, BmStr(), 0, &nothing), 4);
  EXPECT_EQ(nothing.size, 0u);
  ASSERT_OK(provider.DeleteLargeField(BmUrl(), top_bit));
  ASSERT_OK(provider.DeleteLargeField(BmUrl(), 12));  // no row: no fault
  std::vector<std::string> sent = Sent();
  ASSERT_GE(sent.size(), 2u);
  // Sent() also returns the insert and the loads made before, so only the last two statements are
  // compared.
  EXPECT_EQ(sent[sent.size() - 2], "DELETE FROM [(qarso_large_fields)] WHERE id = " + literal);
  EXPECT_EQ(sent.back(), "DELETE FROM [(qarso_large_fields)] WHERE id = 12");

  XmSqlStorageProvider& oracle = Provider(kSqlDialectOracle);
  ASSERT_OK(oracle.DeleteLargeField(BmUrl(), 12));
  EXPECT_EQ(ado_.statements.back().text, "DELETE FROM \"(qarso_large_fields)\" WHERE \"id\" = 12");
}

constexpr char kPersonForm[] =
    R"(<QARSO-FORM><person><id TYPE="integer"/>)"
    R"(<body TYPE="string" EXT-DATA="1" MAX-LEN="4000"/></person></QARSO-FORM>)";

TEST_F(AdoStaticUrlsTest, ALargeFieldOfASavedPersonComesBack) {
  // Restores the global in its destructor, so a failed ASSERT that leaves the test early does not
  // leave the mode on for later tests.
  struct LargeFieldsOn {
    bool saved = LargeFieldsMode;
    LargeFieldsOn() { LargeFieldsMode = true; }
    ~LargeFieldsOn() { LargeFieldsMode = saved; }
  } large_fields;
  AddType("person", kPersonForm);
  Provider(kSqlDialectMsSql);
  DocRef doc = NewDoc("person.xmd", "x-db-obj://db/person/0x7.xml");
  const std::string body(1000, 'b');
  Set(doc.get(), "body", body.c_str());
  ASSERT_OK(SaveDoc(doc.get()));
  std::vector<FakeAdoStatement> runs = ado_.statements;
  ASSERT_EQ(runs.size(), 3u);
  // The field first, owned by the document's id, then the object row.
  EXPECT_EQ(runs[0].text.rfind(kInsertHead, 0), 0u) << runs[0].text;
  EXPECT_NE(runs[0].text.find(",7,'',?,'','')"), std::string::npos) << runs[0].text;
  EXPECT_EQ(runs[0].params.at(0).bytes, body);
  EXPECT_EQ(runs[1].text, "SELECT [id] FROM [persons] WHERE [id] = 7");
  // Only the start is compared, since the value stored in body depends on the id made during the
  // save.
  EXPECT_EQ(runs[2].text.rfind("INSERT INTO [persons] ([id],[body]) VALUES (7,", 0), 0u);

  const std::string id = InsertedId(runs[0].text);
  AnswerRow("SELECT * FROM [(qarso_large_fields)] WHERE id = " + id, {"id", "data"},
            {ServerValueOf(id, {}, nullptr), FakeAdoByteArray(body)});
  // Replays the row exactly as the save wrote it, so the fetch has to follow the stored body value
  // to the large field by itself.
  ado_.Answer("SELECT * FROM [persons] WHERE [id] = 7", RowOfInsert(runs[2]));
  XmDoc* fetched = nullptr;
  ASSERT_OK(Fetch(Url("x-db-obj://db/person/0x7.xml"), &fetched));
  DocRef held = DocRef::Adopt(fetched);
  BmVariant value;
  ASSERT_OK(fetched->TopElem()->FindChildByName(Atom("body"))->GetValue(&value));
  EXPECT_EQ(std::string(value.text.Text(), value.text.length), body);
}

}  // namespace
