// Mail message documents: MIME text into a new document through the mail
// decoder and the document back into a MIME record. The decoder is a
// stand-in for src/mail's, which lies above this folder; it fills every
// field, recipients too, so the filler is seen whole. The same message
// through the real decoder is tests/mail's MailProgramTest.
#include "app/mail_message_doc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app_script_fixture.h"
#include "base/bm_block.h"
#include "elements/elem_path.h"
#include "forms/form_registry.h"

namespace {

std::string Fixture(const std::string& name) {
  const char* root = std::getenv("TARVO_FIXTURES");
  std::ifstream in(std::string(root != nullptr ? root : "tests/fixtures") + "/app/" + name,
                   std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// What the mail code makes of multipart_mail.eml; any other text fails as
// a decoder would.
struct FakeDecoder {
  static inline int calls = 0;
  static inline bool html_flag = false;
  static int Decode(const BmBlock& mime, bool html_body, MimeMessageRecord* out) {
    ++calls;
    html_flag = html_body;
    const std::string text(reinterpret_cast<const char*>(mime.data), mime.size);
    if (text != Fixture("multipart_mail.eml")) return RaiseError("Invalid MIME message");
    out->date = DateTime::Make(2026, 12, 7, 10, 30, 0, 0);
    out->senderAddress = BmStr::FromText("ann@example.org");
    out->senderName = BmStr::FromText("Ann Lee");
    out->recipients = {{BmStr::FromText("bob@example.org"), BmStr::FromText("Bob Stone")},
                       {BmStr::FromText("carl@example.org"), BmStr()}};
    out->subject = BmStr::FromText("Quarterly report");
    out->body = BmStr::FromText("The report is attached.");
    out->htmlBody = BmStr::FromText("<p>The report is <b>attached</b>.</p>");
    // The attachment as the decoder keeps a large one: in a temporary file.
    MimeAttachment attachment;
    attachment.name = BmStr::FromText("q4.csv");
    MimeBodyWriter writer;
    if (int status = writer.Open()) return status;
    if (int status = writer.Write("region,total\nnorth,12\n", 22)) return status;
    if (int status = writer.Finish(&attachment.content)) return status;
    out->attachments.push_back(std::move(attachment));
    return 0;
  }
};

std::string BodyText(const MimeBody& body) {
  BmStr bytes;
  EXPECT_OK(body.ReadAll(&bytes));
  return Text(bytes);
}

DateTime FixedNow() { return DateTime::Make(2026, 12, 13, 22, 0, 0, 0); }

class MailMessageDocTest : public AppScriptTest {
 protected:
  void SetUp() override {
    AppScriptTest::SetUp();
    saved_mail_ = GetMailHooks();
    ASSERT_EQ(RegisterUrlScheme("x-local", &TestAppScheme::Load, &TestAppScheme::ToPath, nullptr,
                                nullptr, nullptr),
              0);
    std::filesystem::create_directories(dir_.path() / "app");
    dir_.WriteFile("app/qa_mail_message.xmd", Fixture("qa_mail_message.xmd"));
    // Stands in for mail (src/mail), which sets the real hook in the program.
    GetMailHooks().decode = &FakeDecoder::Decode;
    GetMailHooks().current_date = &FixedNow;
    FakeDecoder::calls = 0;
  }
  void TearDown() override {
    GetMailHooks() = saved_mail_;
    AppScriptTest::TearDown();
  }

  // The top element of a new document of the form at form_name (in the
  // fixture's "app" folder), with one reference.
  XmElem* NewMessage(const char* form_name = "qa_mail_message.xmd") {
    BmUrl url;
    EXPECT_OK(url.Parse(("x-local://app/" + std::string(form_name)).c_str(), BmUrl::Empty()));
    XmForm* form = nullptr;
    EXPECT_OK(FetchFormByUrl(url, nullptr, &form));
    XmDoc* doc = nullptr;
    EXPECT_OK(CreateNewDoc(form, &doc, false, BmUrl::Empty()));
    XmElem* top = doc->TopElem();
    top->AddRef();
    doc->Release();
    return top;
  }

  static std::string At(XmElem* top, const char* path) {
    XmElem* element = FindElemByPath(top, path);
    if (element == nullptr) return "<missing>";
    BmStr text;
    element->GetValueText(&text);
    return Text(text);
  }

 private:
  MailHooks saved_mail_;
};

TEST_F(MailMessageDocTest, FromMimeFillsEveryFieldOfANewUnsavedDocument) {
  BmVariant result;
  ASSERT_OK(
      Call("MailMessageFromMimeStr", {TextValue(Fixture("multipart_mail.eml").c_str())}, &result));
  EXPECT_TRUE(FakeDecoder::html_flag);  // HTML parts become html_body
  BmObject* object = nullptr;
  ASSERT_OK(result.ToObject(&object));
  auto* top = static_cast<XmElem*>(object);
  EXPECT_EQ(top->Parent, nullptr);  // the document is gone, the element stays
  EXPECT_EQ(At(top, "sender.address"), "ann@example.org");
  EXPECT_EQ(At(top, "sender.name"), "Ann Lee");
  EXPECT_EQ(At(top, "subject"), "Quarterly report");
  EXPECT_EQ(At(top, "body"), "The report is attached.");
  EXPECT_EQ(At(top, "html_body"), "<p>The report is <b>attached</b>.</p>");
  XmElem* recipients = FindElemByPath(top, "recipients");
  ASSERT_NE(recipients, nullptr);
  ASSERT_EQ(recipients->Children.count, 2u);
  EXPECT_EQ(At(recipients->Children[0], "address"), "bob@example.org");
  EXPECT_EQ(At(recipients->Children[0], "name"), "Bob Stone");
  EXPECT_EQ(At(recipients->Children[1], "address"), "carl@example.org");
  EXPECT_EQ(At(recipients->Children[1], "name"), "");
  XmElem* attachments = FindElemByPath(top, "attachments");
  ASSERT_NE(attachments, nullptr);
  ASSERT_EQ(attachments->Children.count, 1u);
  EXPECT_EQ(At(attachments->Children[0], "name"), "q4.csv");
  EXPECT_EQ(At(attachments->Children[0], "data"), "region,total\nnorth,12\n");

  // Back into a record: the same message, date included.
  MimeMessageRecord record;
  ASSERT_OK(MailDocToMimeMessage(top, &record));
  EXPECT_EQ(record.date.year, 2026);
  EXPECT_EQ(record.date.day, 7);
  EXPECT_EQ(record.date.hour, 10);
  ASSERT_EQ(record.recipients.size(), 2u);
  EXPECT_EQ(Text(record.recipients[0].name), "Bob Stone");
  ASSERT_EQ(record.attachments.size(), 1u);
  EXPECT_EQ(BodyText(record.attachments[0].content), "region,total\nnorth,12\n");
  ReleaseValueObject(result);
}

TEST_F(MailMessageDocTest, FromMimeFailuresComeBackUnchanged) {
  EXPECT_EQ(Eval("MailMessageFromMimeStr()"), "!16: ");
  EXPECT_EQ(FakeDecoder::calls, 0);
  EXPECT_EQ(Eval("MailMessageFromMimeStr('not mime')"), "!8: Invalid MIME message");
  GetMailHooks().decode = nullptr;
  EXPECT_EQ(Eval("MailMessageFromMimeStr('x')"), "!8: Mail is not available");
  // No form: the form's failure, and no element.
  GetMailHooks().decode = &FakeDecoder::Decode;
  std::filesystem::remove(dir_.path() / "app/qa_mail_message.xmd");
  BmVariant result;
  EXPECT_NE(
      Call("MailMessageFromMimeStr", {TextValue(Fixture("multipart_mail.eml").c_str())}, &result),
      0);
  EXPECT_FALSE(result.IsObject());
}

TEST_F(MailMessageDocTest, ToMimeReadsScriptFilledDocument) {
  XmElem* top = NewMessage();
  SetElemTextByPath(top, "sender.address", BmStr::FromText("ann@example.org"));
  SetElemTextByPath(top, "subject", BmStr::FromText("Hello"));
  MimeMessageRecord record;
  record.date = DateTime::Make(2000, 1, 1);
  record.subject = BmStr::FromText("stale");
  ASSERT_OK(MailDocToMimeMessage(top, &record));
  EXPECT_EQ(Text(record.senderAddress), "ann@example.org");
  EXPECT_EQ(Text(record.senderName), "");
  EXPECT_EQ(Text(record.subject), "Hello");
  // An empty date is no date: the message is dated now.
  EXPECT_EQ(record.date.year, 2026);
  EXPECT_EQ(record.date.day, 13);
  EXPECT_EQ(record.date.hour, 22);
  EXPECT_TRUE(record.recipients.empty());
  EXPECT_TRUE(record.attachments.empty());
  top->Release();
}

TEST_F(MailMessageDocTest, ToMimeCountsMissingElementsAsEmpty) {
  // A form without sender, date, recipients and html_body, whose
  // attachment has no cid and no data.
  dir_.WriteFile("app/qa_mail_message_bare.xmd", Fixture("qa_mail_message_bare.xmd"));
  XmElem* top = NewMessage("qa_mail_message_bare.xmd");
  MimeMessageRecord record;
  record.recipients.resize(3);  // sized to the document, not kept
  MimeMessageRecord filled;
  filled.attachments.resize(1);
  filled.attachments[0].name = BmStr::FromText("a.txt");
  filled.subject = BmStr::FromText("Only a subject");
  ASSERT_OK(FillMailMessageDoc(filled, top));
  ASSERT_OK(MailDocToMimeMessage(top, &record));
  EXPECT_EQ(Text(record.subject), "Only a subject");
  EXPECT_EQ(Text(record.senderAddress), "");
  EXPECT_EQ(record.date.year, 2026);
  EXPECT_TRUE(record.recipients.empty());
  ASSERT_EQ(record.attachments.size(), 1u);
  EXPECT_EQ(Text(record.attachments[0].name), "a.txt");
  EXPECT_EQ(Text(record.attachments[0].contentId), "");
  EXPECT_EQ(record.attachments[0].content.Size(), 0u);
  top->Release();
}

}  // namespace
