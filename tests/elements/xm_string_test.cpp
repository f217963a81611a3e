// String values: text rules, binary and HTML output, and the large-field
// life cycle against a fake provider and document.
#include "elements/xm_string.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "base/bm_block.h"
#include "elements/element_settings.h"
#include "elements/storage_provider_face.h"
#include "elements_fixture.h"
#include "support/command_peer.h"
#include "support/fake_ui_texts.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "util/xml_writer.h"

namespace {

// Large fields by id; counts the loads and fails on request.
class FakeProvider : public XmStorageProviderFace {
 public:
  std::map<uint64_t, std::string> fields;
  int loads = 0;
  bool fail = false;

  int LoadLargeField(const BmUrl& doc_url, uint64_t id, const BmStr& content_type, uint64_t size,
                     BmBlock* out) override {
    // Counted before the failure switch is looked at, so a refused load counts as well.
    ++loads;
    last_url = doc_url.ToText().Text();
    last_content_type = Text(content_type);
    last_size = size;
    if (fail) return RaiseError("disk gone");
    // An id that was not prepared yields an empty field and not an error, because the map's
    // operator[] creates the missing entry.
    const std::string& bytes = fields[id];
    uint64_t written = 0;
    return out->Write(bytes.data(), bytes.size(), &written);
  }
  // The arguments of the latest call are kept as copies, so that tests can check what the element
  // asked for.
  std::string last_url;
  std::string last_content_type;
  uint64_t last_size = 0;
};

// A document whose top record holds string fields made by each test.
class XmStringTest : public ElementsTest {
 protected:
  void SetUp() override {
    ElementsTest::SetUp();
    // The hook is a plain function without captures, so it finds the provider of the running test
    // through this static pointer.
    current_ = &provider;
    // Stands in for storage (src/storage), which sets the real hook in the program.
    GetStorageProviderHooks().get_storage_provider = [](const BmUrl&) {
      return static_cast<XmStorageProviderFace*>(current_);
    };
  }
  void TearDown() override {
    // The provider is a member of the fixture and dies with it, so the hook must not stay behind
    // for a later test.
    GetStorageProviderHooks().get_storage_provider = nullptr;
    LargeFieldsMode = false;
    ElementsTest::TearDown();
  }
  // Type 0 is the string type. Fields have to be added before Open, which creates the elements
  // from the form as it stands then.
  XmFormElem* Field(const char* name) { return form.Add(top_form, 0, name); }
  // Opens the document and answers its string of that name.
  XmString* Open(const char* name) {
    doc = Ref<FakeDoc>::Adopt(new FakeDoc(form.root()));
    (void)doc->Url.Parse("x-test://db/docs/1.xml", BmUrl::Empty());
    EXPECT_EQ(doc->AppendChild(Instantiate(top_form, doc.get(), 1)), 0);
    // Appending the record may leave events behind, so the list is emptied to let tests see just
    // their own changes.
    events.clear();
    return static_cast<XmString*>(doc->TopElem()->FindChildByName(Atom(name)));
  }
  static std::string Read(XmElem* e) {
    BmVariant v;
    EXPECT_EQ(e->GetValue(&v), 0);
    EXPECT_EQ(v.kind, kKindString);
    return Text(v.text);
  }
  // Failures of WriteValueText are read from the status of the block, which is handed out on
  // request. The text is built with its explicit size, so zero bytes would survive.
  static std::string Written(XmElem* e, uint64_t code_page = 0, int* status = nullptr) {
    BmBlock block;
    XmlWriteOptions options;
    options.CodePage = code_page;
    e->WriteValueText(&block, options);
    if (status != nullptr) *status = block.status;
    return std::string(reinterpret_cast<const char*>(block.data), block.size);
  }

  TestForm form;
  // Built from form, so it has to be declared after it.
  XmFormElem* top_form = form.Add(nullptr, 6, "top");
  Ref<FakeDoc> doc;
  FakeProvider provider;
  static inline FakeProvider* current_ = nullptr;
};

TEST_F(XmStringTest, TextRules) {
  FakeUiTexts texts(std::map<std::string, std::string>{
      {"errors.alphanum_value_required", "Letters and digits only"}});
  ScopedUiTexts ui(&texts);
  Field("s");
  Field("short")->settings.str.maxLen = 5;
  Field("code")->settings.str.alphaNum = true;
  XmString* s = Open("s");
  EXPECT_EQ(Read(s), "");
  EXPECT_FALSE(s->HasValue());
  // A variant without a value is stored as the text "undefined" and does not empty the string.
  ASSERT_EQ(s->SetValue(BmVariant()), 0);
  EXPECT_EQ(Read(s), "undefined");
  ASSERT_EQ(s->SetValue(IntValue(12)), 0);
  EXPECT_EQ(Read(s), "12");

  XmElem* short_text = doc->TopElem()->FindChildByName(Atom("short"));
  // The limit cuts the text silently: the call succeeds and five of the eight letters remain.
  ASSERT_EQ(short_text->SetValue(StrValue("abcdefgh")), 0);
  EXPECT_EQ(Read(short_text), "abcde");
  // Five bytes end inside the third Cyrillic letter: the cut keeps two.
  ASSERT_EQ(short_text->SetValue(StrValue("\u0430\u0431\u0432")), 0);
  EXPECT_EQ(Read(short_text), "\u0430\u0431");

  XmElem* code = doc->TopElem()->FindChildByName(Atom("code"));
  ASSERT_EQ(code->SetValue(StrValue("abc123")), 0);
  // A space is refused, and so is a Cyrillic letter, although it is a letter in Unicode terms.
  for (const char* bad : {"abc 123", "\u0430bc"}) {
    EXPECT_EQ(code->SetValue(StrValue(bad)), 8);
    EXPECT_STREQ(GetLastRaisedMessageForTest(), "Letters and digits only");
  }
  // A refused text leaves the former value in place.
  EXPECT_EQ(Read(code), "abc123");
}

TEST_F(XmStringTest, NotificationsAndMarks) {
  Field("s");
  XmString* s = Open("s");
  // Open creates elements already marked as modified, so the mark is cleared to make a new one
  // visible.
  s->Modified = 0;
  // Empty onto empty is no change: no event is sent and no mark is set.
  ASSERT_EQ(s->SetValue(StrValue("")), 0);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(s->Modified, 0);
  ASSERT_EQ(s->SetValue(StrValue("a")), 0);
  EXPECT_EQ(events, (std::vector<std::string>{"update skip=s start=top", "change"}));
  // The same text again keeps a pending mark and does not set one.
  ASSERT_EQ(s->SetValue(StrValue("a")), 0);
  EXPECT_EQ(s->Modified, 1);
  s->Modified = 0;
  ASSERT_EQ(s->SetValue(StrValue("a")), 0);
  EXPECT_EQ(s->Modified, 0);
}

TEST_F(XmStringTest, HtmlDeclaringTheOutputCharsetIsWrittenUnconverted) {
  Field("page")->settings.str.html = true;
  Field("plain");
  XmString* page = Open("page");
  const std::string declared =
      "<html><head><meta charset=\"windows-1251\"></head><body>\u0436</body></html>";
  ASSERT_EQ(page->SetValue(StrValue(declared.c_str())), 0);
  // The expected text is escaped but keeps the UTF-8 bytes of its Cyrillic letter, since the page
  // already declares windows-1251 as its charset.
  EXPECT_EQ(Written(page, 1251), XmlEscapeText(declared.c_str(), true).Text());
  // Without the declaration the text is converted; iconv gives the bytes.
  XmElem* plain = doc->TopElem()->FindChildByName(Atom("plain"));
  ASSERT_EQ(plain->SetValue(StrValue("\u0436\u0443\u043a")), 0);
  std::string expected = RunCommand("printf '%s' " + ShellQuote("\u0436\u0443\u043a") +
                                    " | iconv -f utf-8 -t windows-1251");
  // One byte for each of the three letters. This also catches an iconv run that failed and printed
  // nothing, which would make the comparison below meaningless.
  ASSERT_EQ(expected.size(), 3u);
  EXPECT_EQ(Written(plain, 1251), expected);
}

TEST_F(XmStringTest, BinaryValuesRoundTripThroughBase64) {
  Field("data")->settings.str.binary = true;
  XmString* data = Open("data");
  std::string bytes;
  // 7 and 256 have no common factor, so the first 256 steps produce every byte value once, the
  // zero byte included.
  for (int i = 0; i < 300; ++i) bytes += static_cast<char>(i * 7);
  BmStr raw;
  // The length is passed along because the first byte is already zero, which would end a C string.
  ASSERT_EQ(raw.AssignBytes(bytes.data(), bytes.size()), 0);
  BmVariant value;
  value.SetString(raw);
  ASSERT_EQ(data->SetValue(value), 0);
  EXPECT_TRUE(data->IsBinary());
  std::string text = Written(data);
  ASSERT_EQ(text.substr(0, 2), "\r\n");
  size_t start = 2;
  // Walks the output line by line: each line must end in CR LF and hold at most 60 characters. The
  // 300 bytes make 400 Base64 characters, so there are at least seven lines to check.
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    EXPECT_LE(end - start, 60u);
    start = end + 2;
  }
  TempDir dir;
  std::string path = (dir.path() / "b64.txt").string();
  { std::ofstream(path, std::ios::binary) << text; }
  // CR LF ends each line; coreutils reads the lines without the CRs.
  std::string out = (dir.path() / "bytes.bin").string();
  RunCommand("tr -d '\\r' < " + ShellQuote(path) + " | base64 -d > " + ShellQuote(out));
  std::ifstream decoded_file(out, std::ios::binary);
  std::string decoded((std::istreambuf_iterator<char>(decoded_file)),
                      std::istreambuf_iterator<char>());
  EXPECT_EQ(decoded, bytes);
  // The old value is removed first, so the bytes compared at the end can only come from decoding
  // the text.
  ASSERT_EQ(data->SetValue(StrValue("")), 0);
  ASSERT_EQ(data->SetValueFromText(BmStr::FromText(text.c_str())), 0);
  EXPECT_EQ(Text(data->Value), bytes);
}

TEST_F(XmStringTest, FlushStoresAboveTheThresholdAndReleasesBelow) {
  Field("body")->settings.str.extData = true;
  XmString* body = Open("body");
  // The mode has to be on before the value is set, because SetValue leaves LargeValueChanged alone
  // otherwise.
  LargeFieldsMode = true;
  // Plays a field that an earlier save has stored.
  body->LargeFieldId = 77;
  // 256 bytes is the largest value that stays inline. The flush therefore stores nothing, deletes
  // field 77 and sets the id back to 0.
  ASSERT_EQ(body->SetValue(StrValue(std::string(256, 'a').c_str())), 0);
  EXPECT_EQ(body->LargeValueChanged, 1);
  ASSERT_EQ(body->FlushLargeValue(doc.get(), &provider), 0);
  EXPECT_TRUE(doc->stored.empty());
  EXPECT_EQ(doc->deleted, std::vector<uint64_t>{77});
  EXPECT_EQ(body->LargeFieldId, 0u);
  EXPECT_EQ(body->LargeValueChanged, 0);

  // One byte more crosses the threshold: the bytes go to the document, and the id it assigned ends
  // up in LargeFieldId.
  ASSERT_EQ(body->SetValue(StrValue(std::string(257, 'b').c_str())), 0);
  ASSERT_EQ(body->FlushLargeValue(doc.get(), &provider), 0);
  ASSERT_EQ(doc->stored.size(), 1u);
  const FakeDoc::StoredField& field = doc->stored.begin()->second;
  EXPECT_EQ(field.path, "body");
  EXPECT_EQ(field.bytes, std::string(257, 'b'));
  EXPECT_EQ(field.content_type, "text/plain");
  EXPECT_EQ(body->LargeFieldId, doc->stored.begin()->first);
  EXPECT_EQ(body->LargeValueChanged, 0);
  // A refused store keeps the mark for the next save.
  ASSERT_EQ(body->SetValue(StrValue(std::string(300, 'c').c_str())), 0);
  doc->fail_store = 1;
  EXPECT_EQ(body->FlushLargeValue(doc.get(), &provider), 8);
  EXPECT_EQ(body->LargeValueChanged, 1);
}

TEST_F(XmStringTest, ContentTypes) {
  ScopedLogCapture log;
  Field("bin")->settings.str.binary = true;
  Field("html")->settings.str.html = true;
  XmFormElem* custom = Field("custom");
  custom->settings.str.contentTypeExpr = TestForm::Compile("'image/' + 'png'");
  XmString* bin = Open("bin");
  const struct {
    const char* name;
    const char* type;
  } cases[] = {{"bin", ""}, {"html", "text/html"}, {"custom", "image/png"}};
  for (const auto& c : cases) {
    auto* s = static_cast<XmString*>(doc->TopElem()->FindChildByName(Atom(c.name)));
    BmStr type;
    ASSERT_EQ(s->GetContentType(&type), 0);
    EXPECT_EQ(Text(type), c.type);
  }
  // The expression is replaced on the form element after the elements were created, and they still
  // pick it up, because it is evaluated at each request. An unknown name makes the request fail
  // and leaves one log line.
  custom->settings.str.contentTypeExpr = TestForm::Compile("unknownName");
  BmStr type;
  EXPECT_NE(
      static_cast<XmString*>(doc->TopElem()->FindChildByName(custom->name))->GetContentType(&type),
      0);
  std::vector<std::string> lines = log.TextsOf("expr-err");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("CONTENT-TYPE-EXPR error: ", 0), 0u);
  EXPECT_TRUE(bin->IsBinary());
}

TEST_F(XmStringTest, LargeFieldsModeOffStoresNothing) {
  Field("body")->settings.str.extData = true;
  XmString* body = Open("body");
  // Stands for a field from a time when the mode was on. It must survive, with neither a store nor
  // a delete.
  body->LargeFieldId = 77;
  ASSERT_EQ(body->SetValue(StrValue(std::string(1000, 'a').c_str())), 0);
  EXPECT_EQ(body->LargeValueChanged, 0);
  ASSERT_EQ(body->FlushLargeValue(doc.get(), &provider), 0);
  // The mark is set by hand to show that FlushLargeValue looks at the mode itself and does not
  // rely on SetValue having left the mark unset.
  body->LargeValueChanged = 1;
  ASSERT_EQ(body->FlushLargeValue(doc.get(), &provider), 0);
  EXPECT_TRUE(doc->stored.empty());
  EXPECT_TRUE(doc->deleted.empty());
  EXPECT_EQ(body->LargeFieldId, 77u);
}

TEST_F(XmStringTest, UnloadedValueLoadsOnFirstReadOnly) {
  Field("body")->settings.str.extData = true;
  Field("note")->settings.str.html = true;
  XmString* body = Open("body");
  auto* note = static_cast<XmString*>(doc->TopElem()->FindChildByName(Atom("note")));
  provider.fields = {{5, "large text"}, {6, "<p>x</p>"}};
  // An id and a size without any text make up the state of a value that is not loaded yet. The
  // size matches the ten characters of "large text".
  body->LargeFieldId = 5;
  body->ValueSize = 10;
  EXPECT_TRUE(body->HasValue());
  EXPECT_EQ(Read(body), "large text");
  EXPECT_EQ(Read(body), "large text");
  // HasValue and two reads together cost one load, so the text is kept after the first.
  EXPECT_EQ(provider.loads, 1);
  EXPECT_EQ(provider.last_url, "x-test://db/docs/1.xml");
  EXPECT_EQ(provider.last_size, 10u);
  EXPECT_EQ(body->LargeFieldId, 5u);  // EXT-DATA keeps its field
  note->LargeFieldId = 6;
  note->ValueSize = 8;
  // Writing the value loads it as well, without an earlier GetValue.
  EXPECT_EQ(Written(note), "&lt;p&gt;x&lt;/p&gt;");
  EXPECT_EQ(provider.last_content_type, "text/html");
  EXPECT_EQ(note->LargeFieldId, 0u);  // from now on an inline value
}

TEST_F(XmStringTest, FailedLoadsKeepTheField) {
  Field("note");
  XmString* note = Open("note");
  note->LargeFieldId = 9;
  note->ValueSize = 4;
  provider.fail = true;
  BmVariant v;
  // The provider's own message is kept and put behind a prefix that tells what was being
  // attempted.
  EXPECT_EQ(note->GetValue(&v), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Unable to load external data: disk gone");
  EXPECT_EQ(note->LargeFieldId, 9u);
  EXPECT_EQ(note->ValueSize, 4u);
  int status = 0;
  // The writer has no text to give, so the failure must be visible in the block's status; an empty
  // string alone would look like an empty value.
  EXPECT_EQ(Written(note, 0, &status), "");
  EXPECT_NE(status, 0);
  provider.fail = false;
  provider.fields[9] = "kept";
  // Because id and size were kept, a later read simply tries again and succeeds.
  EXPECT_EQ(Read(note), "kept");

  // This element belongs to no document, so there is no URL to load the field from, and the read
  // fails with a message of its own.
  Ref<XmElem> lone = Make(form.Add(nullptr, 0, "lone"));
  auto* detached = static_cast<XmString*>(lone.get());
  detached->LargeFieldId = 3;
  detached->ValueSize = 1;
  EXPECT_EQ(detached->GetValue(&v), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "No upper document for the large field");
  GetStorageProviderHooks().get_storage_provider = nullptr;
  // Puts the string back into the unloaded state by hand: emptied first, then given an id and a
  // size, with its text freed. Without a provider the read ends in status 3, not in the 8 of a
  // failed load.
  EXPECT_EQ(note->SetValue(StrValue("")), 0);
  note->LargeFieldId = 10;
  note->ValueSize = 1;
  note->Value.Free();
  EXPECT_EQ(note->GetValue(&v), 3);
}

TEST_F(XmStringTest, EmptyingQueuesTheFieldOnce) {
  Field("a");
  Field("b");
  XmString* a = Open("a");
  auto* b = static_cast<XmString*>(doc->TopElem()->FindChildByName(Atom("b")));
  for (XmString* s : {a, b}) {
    ASSERT_EQ(s->SetValue(StrValue("x")), 0);
    // Both strings are made to refer to the same field 42, as if it had been stored for each of
    // them.
    s->LargeFieldId = 42;
    ASSERT_EQ(s->SetValue(StrValue("")), 0);
    EXPECT_EQ(s->LargeFieldId, 0u);
    EXPECT_FALSE(s->HasValue());
  }
  // Emptying either string queues its field for deletion, but an id that is already queued is not
  // added again, so one entry remains.
  ASSERT_EQ(doc->DeletedLargeFields.count, 1u);
  EXPECT_EQ(doc->DeletedLargeFields.data[0]->id, 42u);
  EXPECT_EQ(doc->DeletedLargeFields.data[0]->flag, 1);
}

}  // namespace
