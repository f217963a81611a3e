// Multipart bodies: the boundary split with its transfer decodings, and
// form uploads from curl arriving as elements.
#include <string>
#include <vector>

#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "elements/xm_elem.h"
#include "script/js_object.h"
#include "web/mime_body.h"
#include "web/page_cache.h"
#include "web/request_param_object.h"
#include "web/request_params.h"
#include "web_test_server.h"

namespace {

using webtest::WebTestServer;

// Tests multipart reading at three levels: bytes given straight to the parser, a transaction built
// by hand and turned into form members, and requests that curl sends to a page. For the first
// level, Parse runs the default parser and copies the parts into this struct, where contents and
// names share an index. A failed parse shows in the status, and the message is then read from the
// last raised error.
struct Parsed {
  int status = 0;
  std::vector<std::string> contents;
  std::vector<std::string> names;
};

Parsed Parse(const std::string& content_type, const std::string& body) {
  NameValueList headers;
  EXPECT_NE(headers.AppendPair("Content-Type", content_type), nullptr);
  MimePartList parts;
  Parsed out;
  out.status = ParseMimeBodyDefault(headers, body.data(), body.size(), &parts);
  for (const auto& part : parts) {
    // The length is passed along because a part may hold zero bytes, at which a plain C string
    // would end.
    out.contents.emplace_back(part->content.Text(), part->content.length);
    // A part may lack this header, and GetValue then gives null. The name is looked up in an empty
    // text instead and comes out empty, so both vectors keep the same number of entries.
    const char* disposition = part->headers.GetValue("Content-Disposition");
    out.names.emplace_back(
        GetHeaderParam(disposition != nullptr ? disposition : "", "name").Text());
  }
  return out;
}

TEST(MimeBodyTest, PartsWithTheirTransferEncodings) {
  static const char kBody[] =
      "preamble\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"plain\"\r\n\r\n"
      "a\0b\r\n--XyZnot a delimiter\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=b64\r\n"
      "Content-Transfer-Encoding: BASE64\r\n\r\n"
      "aGVs\r\nbG8=\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"qp\"\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
      "caf=C3=A9 =\r\nsoft  \r\nx=ZZ\r\n"
      "--XyZ--\r\nepilogue";
  // The size comes from the array, less its closing zero, because the first part has a zero byte
  // in the middle.
  const std::string body(kBody, sizeof kBody - 1);
  Parsed parsed = Parse("multipart/form-data; boundary=\"XyZ\"", body);
  ASSERT_EQ(parsed.status, 0) << GetLastRaisedMessageForTest();
  EXPECT_EQ(parsed.names, (std::vector<std::string>{"plain", "b64", "qp"}));
  ASSERT_EQ(parsed.contents.size(), 3u);
  // The 25 bytes are five for a, the zero, b and the line break, and twenty for the line after it.
  // That line starts like a boundary but goes on with other text, so it is content. The line break
  // before the real boundary belongs to the boundary.
  EXPECT_EQ(parsed.contents[0], std::string("a\0b\r\n--XyZnot a delimiter", 25));
  // The encoding is named in capitals and its text is broken across two lines; neither may matter
  // to the result.
  EXPECT_EQ(parsed.contents[1], "hello");
  // Shows four rules at once: =C3=A9 becomes two bytes, an equals sign at the end of a line joins
  // it to the next, blanks before a line break are dropped, and =ZZ stays as written because it is
  // no hex number.
  EXPECT_EQ(parsed.contents[2], "caf\xC3\xA9 soft\r\nx=ZZ");
}

TEST(MimeBodyTest, LineFeedsAloneAndEmptyParts) {
  // The second part has no headers, just the blank line that would end them. The line feed after
  // that belongs to the closing boundary, so the part is empty but still counted.
  Parsed parsed = Parse("multipart/form-data; boundary=b",
                        "--b\nContent-Disposition: form-data; name=x\n\nv\n--b\n\n\n--b--\n");
  ASSERT_EQ(parsed.status, 0) << GetLastRaisedMessageForTest();
  EXPECT_EQ(parsed.contents, (std::vector<std::string>{"v", ""}));
  EXPECT_EQ(parsed.names, (std::vector<std::string>{"x", ""}));
}

TEST(MimeBodyTest, BrokenBodiesAreRefused) {
  struct Case {
    const char* content_type;
    const char* body;
    const char* message;
  } cases[] = {
      {"multipart/form-data", "--b\r\n\r\nx\r\n--b--", "Multipart boundary is missing"},
      {"multipart/form-data; boundary=b", "--b\r\n\r\nx\r\n",
       "Multipart body has no closing boundary"},
      {"multipart/form-data; boundary=b", "", "Multipart body has no closing boundary"},
      {"multipart/form-data; boundary=b", "--b\r\nno colon here\r\n\r\nx\r\n--b--",
       "Invalid multipart part header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // All the failures share status 8, so the message is what tells one cause from another.
    EXPECT_EQ(Parse(c.content_type, c.body).status, 8);
    EXPECT_STREQ(GetLastRaisedMessageForTest(), c.message);
  }
}

TEST(MimeBodyTest, TheHookReplacesTheDefault) {
  // The hook reports success and adds one part for an empty body without headers, which the
  // default parser would refuse. The result can therefore come only from the hook.
  ParseMimeBodyHook = [](const NameValueList&, const void*, uint64_t, MimePartList* parts) {
    parts->push_back(std::make_unique<MimePart>());
    return 0;
  };
  NameValueList headers;
  MimePartList parts;
  EXPECT_EQ(ParseMimeBody(headers, "", 0, &parts), 0);
  EXPECT_EQ(parts.size(), 1u);
  // The hook is global and would otherwise stay in force for the tests that follow.
  ParseMimeBodyHook = nullptr;
}

// Empties the page cache before each test, since two of them write a page named up.htm with
// different text and must not be served the other's.
class MultipartFormTest : public ::testing::Test {
 protected:
  void SetUp() override { GetPageCache().Clear(); }
};

// Form members come before the query's, so Query.t is the form's field.
TEST_F(MultipartFormTest, UploadsFromCurl) {
  WebTestServer server;
  server.dir().WriteFile("up.htm",
                         "<%= Request.Form.t %>|<%= Request.Form.f.FileName %>|"
                         "<%= Request.Form.f %>|<%= Request.Form['Big Name'] %>|"
                         "<%= Request.Query.t %>");
  std::string file = server.dir().WriteFile("a.txt", "file\r\nbytes");
  // The page shows only what follows the last slash or backslash of the name the client sent,
  // whichever system's style it uses: ../../etc/passwd becomes passwd.
  struct Case {
    const char* file_name;
    const char* shown;
  } cases[] = {
      {"C:\\Docs\\a.txt", "a.txt"},
      {"dir/a.txt", "a.txt"},
      {"../../etc/passwd", "passwd"},
      {"a.txt", "a.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_name);
    // The options pass through a shell, where the semicolon before filename would end the command
    // and a backslash would be dropped, so they are quoted.
    std::string options = "-F " + ShellQuote("f=@" + file + ";filename=" + c.file_name) +
                          " -F 't=Some text' -F 'Big Name=kept' " +
                          ShellQuote(server.Url("/up.htm?t=query"));
    EXPECT_EQ(server.Curl(options),
              std::string("Some text|") + c.shown + "|file\r\nbytes|kept|Some text");
  }
}

// The members themselves: string elements without parent, the file's base
// name as a child, an empty member for a part without a name.
TEST_F(MultipartFormTest, PartsBecomeStandAloneElements) {
  KvTrans* trans = new KvTrans;
  ASSERT_NE(trans->reqHeaders.AppendPair("Content-Type", "multipart/form-data; boundary=b"),
            nullptr);
  static const char kBody[] =
      "--b\r\nContent-Disposition: form-data; name=\"Up File\"; filename=\"C:\\x\\\"\r\n\r\n"
      "\0\1\2\r\n"
      "--b\r\nContent-Disposition: form-data\r\n\r\nnameless\r\n"
      "--b\r\nContent-Disposition: form-data; name=s; filename=\"\\\"\r\n\r\ntext\r\n"
      "--b--\r\n";
  uint64_t count = 0;
  // The count is taken from the array without its closing zero, so the zero byte that opens the
  // first file's content does not cut the body short.
  ASSERT_EQ(trans->bodyBuffer->Write(kBody, sizeof kBody - 1, &count), 0);
  (void)MemberNameTable().InternText("Up File");  // as the page naming it would
  (void)MemberNameTable().InternText("s");
  RequestParamObject* form = RequestParamObject::New();
  ASSERT_EQ(ParseMultipartFormData(trans, form), 0) << GetLastRaisedMessageForTest();
  ASSERT_EQ(form->members.Count(), 3u);
  const BmVariant& file = form->members[0]->value;
  EXPECT_STREQ(MemberNameTable().GetName(form->members[0]->Name()).Text(), "Up File");
  // This has to hold before the cast below, which does not check what kind of value it is given.
  ASSERT_TRUE(file.IsObject());
  auto* element = static_cast<XmElem*>(file.object);
  EXPECT_EQ(element->Parent, nullptr);
  EXPECT_EQ(file.ToStr().length, 3u);  // the bytes, zeros included
  // "C:\x\" ignores its trailing separator: the base name is "x".
  XmElem* name = element->FindChildByName(MemberNameTable().InternText("FileName"));
  ASSERT_NE(name, nullptr);
  BmVariant value;
  ASSERT_EQ(name->GetValue(&value), 0);
  EXPECT_STREQ(value.ToStr().Text(), "x");
  // A part without a name keeps its place in the list under name 0. Its value is no element, so
  // the cast used for its neighbours does not apply to it.
  EXPECT_EQ(form->members[1]->Name(), 0u);
  EXPECT_FALSE(form->members[1]->value.IsObject());
  // A file name of a lone separator gives no FileName child.
  auto* text = static_cast<XmElem*>(form->members[2]->value.object);
  EXPECT_STREQ(form->members[2]->value.ToStr().Text(), "text");
  EXPECT_EQ(text->FindChildByName(MemberNameTable().InternText("FileName")), nullptr);
  form->Release();
  trans->Release();
}

TEST_F(MultipartFormTest, BrokenBodyEndsThePageBeforeItRuns) {
  WebTestServer server;
  server.dir().WriteFile("up.htm", "<%= 'ran' %>");
  // The body opens a part and stops without a closing boundary. The page itself would run without
  // error, so the 500 comes from reading the form, and the parser's message reaches the client in
  // the error header.
  std::string reply = server.Curl(
      "-D - -H 'Content-Type: multipart/form-data; boundary=b' --data-binary '--b\r\nx' " +
      ShellQuote(server.Url("/up.htm")));
  EXPECT_EQ(reply.rfind("HTTP/1.1 500 ", 0), 0u) << reply;
  EXPECT_EQ(webtest::HeaderOf(reply, "X-Error-Message")
                .rfind("Multipart body has no closing boundary", 0),
            0u)
      << reply;
}

}  // namespace
