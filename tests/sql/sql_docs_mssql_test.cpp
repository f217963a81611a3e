// Object documents, static URLs and large fields on MS SQL: golden
// statement text through the ADO stand-in, whose scripted rows play the
// stored data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/bm_block.h"
#include "base/name_atom_table.h"
#include "base/t_read_buf_file.h"
#include "documents/doc_load_options.h"
#include "documents/xm_doc.h"
#include "elements/xm_elem.h"
#include "mssql_fixture.h"
#include "sql_object_form.h"
#include "storage/xm_db.h"

namespace {

VARIANT ByteArray(const std::string& bytes) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ARRAY | VT_UI1;
  v.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<uint32_t>(bytes.size()));
  memcpy(v.parray->pvData, bytes.data(), bytes.size());
  return v;
}

class MsSqlDocsTest : public MsSqlStartedTest {
 protected:
  void SetUp() override {
    person_.Add(kFormElemInteger, "id");
    person_.AddString("name", 40);
    // Both binary fields get the same bytes later, but only "scan" is marked extData, so the two
    // show the difference in how they are written.
    person_.Add(kFormElemString, "photo")->settings.str.binary = true;
    XmFormElem* ext = person_.Add(kFormElemString, "scan");
    ext->settings.str.binary = true;
    ext->settings.str.extData = true;
    auto* type = new ObjectTypeEntry;
    type->name = MemberNameTable().InternText("person");
    type->form = person_.form();
    ASSERT_EQ(db_->objectTypes.Append(type), 0);
    Start("11.0.3000.0", db_.get());
    (void)Ddl();
  }
  // Moves the mark forward on each call, so a statement is reported once; calling it twice in a
  // row gives an empty list the second time.
  std::vector<std::string> Sent() {
    std::vector<std::string> texts;
    for (size_t i = sent_; i < ado_.statements.size(); ++i)
      texts.push_back(ado_.statements[i].text);
    sent_ = ado_.statements.size();
    return texts;
  }

  Ref<XmDb> db_ = Ref<XmDb>::Adopt(new XmDb("db"));
  ObjectForm person_{"person"};
  size_t sent_ = 0;
};

TEST_F(MsSqlDocsTest, RowsAreReadWithStarAndWrittenWithConvert) {
  FakeAdoRows row;
  row.columns = {"id", "name", "photo", "scan"};
  VARIANT id;
  VariantInit(&id);
  id.vt = VT_I8;
  id.llVal = 26;
  VARIANT null_value;
  VariantInit(&null_value);
  null_value.vt = VT_NULL;
  VARIANT null_scan;
  VariantInit(&null_scan);
  null_scan.vt = VT_NULL;
  row.rows.push_back({id, FakeAdoBstr("Ann"), null_value, null_scan});
  // The URL names the row as 0x1A, which becomes the unquoted number 26 in the statement.
  ado_.Answer("SELECT * FROM [persons] WHERE [id] = 26", std::move(row));
  sent_ = ado_.statements.size();
  Ref<XmDoc> doc = Ref<XmDoc>::Adopt(XmDoc::New());
  doc->Url = UrlOf("x-db-obj://db/person/0x1A.xml");
  ASSERT_OK(storage_.LoadDoc(doc.get(), DocLoadOptions()));
  EXPECT_EQ(Sent(), std::vector<std::string>{"SELECT * FROM [persons] WHERE [id] = 26"});
  BmVariant name;
  ASSERT_OK(doc->TopElem()->FindChildByName(MemberNameTable().InternText("name"))->GetValue(&name));
  EXPECT_STREQ(name.text.Text(), "Ann");

  BmStr bytes;
  ASSERT_OK(bytes.AssignBytes("\x00\xAB", 2));
  BmVariant value;
  value.SetString(bytes);
  for (const char* field : {"photo", "scan"}) {
    ASSERT_OK(
        doc->TopElem()->FindChildByName(MemberNameTable().InternText(field))->SetValue(value));
  }
  // A key that is no number becomes a quoted literal with its quote doubled. Only the URL changes:
  // the id field keeps the 26 it was loaded with, and that is the value inserted.
  doc->Url = UrlOf("x-db-obj://db/person/it's.xml");
  ASSERT_OK(storage_.PutDoc(doc.get()));
  std::vector<std::string> sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], "SELECT [id] FROM [persons] WHERE [id] = 'it''s'");
  // Searching from position 0 only makes this a prefix test. It ends after the opening quote of
  // the "scan" value, whose content is not pinned down; "photo" is written inline as hexadecimal.
  EXPECT_EQ(sent[1].rfind("INSERT INTO [persons] ([id],[name],[photo],[scan]) VALUES "
                          "(26,'Ann',CONVERT( varbinary(max), '00AB', 2 ),'",
                          0),
            0u)
      << sent[1];
  ASSERT_OK(storage_.DeleteDoc(doc->Url, doc.get(), 0));
  EXPECT_EQ(Sent(), std::vector<std::string>{"DELETE FROM [persons] WHERE id = 'it''s'"});
}

// The label changes only for an XML path whose body is not valid UTF-8 and has only bytes that
// windows-1251 defines. The byte 0x98 is unassigned there, so /y.xml is left as it was, and so is
// the .txt path.
TEST_F(MsSqlDocsTest, Utf8DeclaredWindows1251XmlIsRelabelled) {
  const std::string declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
  const struct {
    const char* path;
    std::string body;
    bool relabelled;
  } cases[] = {
      {"/x.xml", "<a>\xCF\xF0\xE8</a>", true},  {"/x.xmc", "<a>\xCF\xF0\xE8\xA9</a>", true},
      {"/x.txt", "<a>\xCF\xF0\xE8</a>", false}, {"/y.xml", "<a>\xCF\xF0\x98\xE8</a>", false},
      {"/z.xml", "<a>\xD0\x9F</a>", false},  // valid UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    FakeAdoRows rows;
    rows.columns = {"path", "data"};
    rows.rows.push_back({FakeAdoBstr(c.path), ByteArray(declaration + c.body)});
    ado_.Answer(std::string("SELECT * FROM [(qarso_static_urls)] WHERE [path] = '") + c.path + "'",
                std::move(rows));
    BmBlock out;
    ASSERT_OK(storage_.LoadUrl(UrlOf((std::string("x-local://db") + c.path).c_str()), &out));
    std::string text(reinterpret_cast<char*>(out.data), out.size);
    std::string expected = declaration + c.body;
    if (c.relabelled) {
      // Only the encoding name is replaced; the body's bytes are returned without conversion.
      expected = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>" + c.body;
    }
    EXPECT_EQ(text, expected);
  }
}

TEST_F(MsSqlDocsTest, HtmlLargeFieldsKeepTheirPlainText) {
  // The 11000 letters make the plain text longer than the 10240 characters that are kept.
  std::string html =
      "<html><body><p>Hello   <b>world</b></p>" + std::string(11000, 'x') + "</body></html>";
  TReadBufFile stream(html.data(), html.size());
  uint64_t id = 0;
  sent_ = ado_.statements.size();
  // The id 0 asks the storage to choose one, which comes back in the last argument. The content
  // type is matched without regard to case.
  ASSERT_OK(storage_.PutLargeField(UrlOf("x-db-obj://db/person/0x2A.xml"), BmStr(), 0, &stream,
                                   Str("TEXT/HTML"), &id));
  std::vector<std::string> sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  std::string prefix =
      "INSERT INTO [(qarso_large_fields)] (id,doc_id,doc_url_path,data,suffix,"
      "plain_text) VALUES (" +
      std::to_string(static_cast<int64_t>(id)) + ",42,'person',?,'','Hello";
  EXPECT_EQ(sent[0].rfind(prefix, 0), 0u) << sent[0].substr(0, 200);
  // Skips the comma and the opening quote, so the position is that of the "H".
  size_t plain_start = sent[0].find(",'Hello") + 2;
  EXPECT_EQ(sent[0].size() - plain_start - 2, 10240u);  // the text without its quote and ")"
  ASSERT_EQ(ado_.statements.back().params.size(), 1u);
  // The full HTML travels as the one parameter; only the plain text is cut.
  EXPECT_EQ(ado_.statements.back().params[0].bytes, html);

  TReadBufFile plain("<b>x</b>", 8);
  ASSERT_OK(storage_.PutLargeField(UrlOf("x-local://db/p.xml"), BmStr(), 0, &plain,
                                   Str("text/plain"), &id));
  // Tags in a text/plain field are not extracted, so its plain text is empty. An owner without an
  // object id is recorded by its path.
  EXPECT_NE(Sent().at(0).find(",'/p.xml',?,'','')"), std::string::npos);
}

}  // namespace
