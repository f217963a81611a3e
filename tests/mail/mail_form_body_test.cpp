// Multipart request bodies through the mail parser: what the web server's
// form reading relies on.
#include "mail/mail_form_body.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/raise_error.h"
#include "support/variant_values.h"

namespace {

// Hands complete multipart bodies to ParseFormBodyWithMail and compares the status, part names and
// decoded contents with what is expected. Parse builds the header list, runs the parser and copies
// the resulting parts into two parallel vectors, so the tests compare plain strings after the
// parts are gone. Accepted bodies are checked for status 0 before their parts. Refused ones must
// give status 8 and the right raised message, read straight after the parse.
struct Parsed {
  int status = -1;
  std::vector<std::string> names;
  std::vector<std::string> contents;
};

Parsed Parse(const char* content_type, const std::string& body) {
  NameValueList headers;
  (void)headers.AppendPair("Content-Type", content_type);
  MimePartList parts;
  Parsed parsed;
  parsed.status = ParseFormBodyWithMail(headers, body.data(), body.size(), &parts);
  for (const auto& part : parts) {
    const char* disposition = part->headers.GetValue("Content-Disposition");
    // A part without a disposition still adds an empty name, so names[i] and contents[i] stay the
    // same part. A disposition without a name parameter gives the same empty string.
    parsed.names.push_back(disposition == nullptr ? ""
                                                  : TextOf(GetHeaderParam(disposition, "name")));
    parsed.contents.push_back(TextOf(part->content));
  }
  return parsed;
}

TEST(MailFormBodyTest, PartsWithTheirTransferEncodings) {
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
      "Content-Disposition: form-data; name=\"files\"\r\n"
      "Content-Type: multipart/mixed; boundary=in\r\n\r\n"
      "--in\r\nContent-Disposition: file; filename=a.txt\r\n\r\nA\r\n"
      "--in\r\nContent-Disposition: file; filename=b.txt\r\n\r\nB\r\n--in--\r\n"
      "--XyZ\r\n\r\nno headers\r\n"
      "--XyZ--\r\nepilogue";
  // The length is given explicitly because the body holds a NUL in "a\0b", where a plain pointer
  // conversion would stop. The 1 taken off is the literal's own terminator.
  Parsed parsed =
      Parse("multipart/form-data; boundary=\"XyZ\"", std::string(kBody, sizeof kBody - 1));
  ASSERT_EQ(parsed.status, 0) << GetLastRaisedMessageForTest();
  // The multipart/mixed part is not listed itself: its two inner parts take its place, and they
  // have a filename but no name.
  EXPECT_EQ(parsed.names, (std::vector<std::string>{"plain", "b64", "", "", ""}));
  // 25 bytes: 3 for "a\0b", 2 for the line break and 20 for the line that begins like a delimiter
  // but goes on with other text. The line break before the real delimiter is not content.
  EXPECT_EQ(parsed.contents,
            (std::vector<std::string>{std::string("a\0b\r\n--XyZnot a delimiter", 25), "hello", "A",
                                      "B", "no headers"}));
}

// The web server's own cases (its default parser's table): the mail
// parser, which the program installs for form bodies, reads them alike.
TEST(MailFormBodyTest, TheWebServersCases) {
  // In the last part "=\r\n" joins two lines and keeps the blank before it, the two blanks after
  // "soft" are dropped, and "=ZZ", not being hex, stays as written.
  static const char kEncodings[] =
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
  // The second row uses bare LF line ends. Its last part has no headers, and the one line feed
  // left belongs to the closing delimiter, so the content is empty.
  struct Case {
    const char* content_type;
    std::string body;
    std::vector<std::string> names;
    std::vector<std::string> contents;
  } cases[] = {
      {"multipart/form-data; boundary=\"XyZ\"",
       std::string(kEncodings, sizeof kEncodings - 1),
       {"plain", "b64", "qp"},
       {std::string("a\0b\r\n--XyZnot a delimiter", 25), "hello", "caf\xC3\xA9 soft\r\nx=ZZ"}},
      {"multipart/form-data; boundary=b",
       "--b\nContent-Disposition: form-data; name=x\n\nv\n--b\n\n\n--b--\n",
       {"x", ""},
       {"v", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content_type);
    Parsed parsed = Parse(c.content_type, c.body);
    ASSERT_EQ(parsed.status, 0) << GetLastRaisedMessageForTest();
    EXPECT_EQ(parsed.names, c.names);
    EXPECT_EQ(parsed.contents, c.contents);
  }
}

TEST(MailFormBodyTest, BrokenBodiesAreRefused) {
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
  // Each refusal gives the same status 8, so only the message tells the reasons apart. An empty
  // body counts as one that was never closed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(Parse(c.content_type, c.body).status, 8);
    EXPECT_STREQ(GetLastRaisedMessageForTest(), c.message);
  }
}

}  // namespace
