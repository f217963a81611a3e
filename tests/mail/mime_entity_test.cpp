// MIME parsing: header blocks, boundaries and transfer encodings.
#include "mail/mime_entity.h"

#include <gtest/gtest.h>

#include <string>

#include "support/variant_values.h"

namespace {

struct Parsed {
  MimeEntity root;
  int status = -1;
};

void Parse(const std::string& text, Parsed* out) {
  out->status = ParseMimeEntity(text.data(), text.size(), &out->root);
}

std::string Type(const MimeEntity& part) { return TextOf(GetMimeContentType(part.headers)); }

TEST(MimeEntityTest, UnreadableHeadersOrBoundariesGiveOnePlainPart) {
  const std::string cases[] = {
      "no colon here\r\nSubject: x\r\n\r\nbody",
      "Content-Type: multipart/mixed\r\n\r\n--b\r\nx\r\n--b--",
      "Content-Type: multipart/mixed; boundary=zz\r\n\r\n--b\r\nx\r\n--b--",
  };
  for (const std::string& text : cases) {
    Parsed parsed;
    Parse(text, &parsed);
    ASSERT_EQ(parsed.status, 0) << text;
    EXPECT_EQ(parsed.root.kind, kMimeSingle);
    EXPECT_TRUE(parsed.root.parts.empty());
    EXPECT_EQ(Type(parsed.root), "text/plain");
    std::string body = TextOf(parsed.root.body);
    EXPECT_TRUE(text.ends_with(body) && !body.empty()) << body;
  }
  Parsed first_line;
  Parse("no colon here\r\nbody", &first_line);
  EXPECT_EQ(TextOf(first_line.root.body), "no colon here\r\nbody");  // all of it
}

TEST(MimeEntityTest, HeaderBlockEndingTheTextLeavesAnEmptyBody) {
  Parsed parsed;
  Parse("\r\nSubject: a\r\n\tb\r\n# comment\r\nFrom: x", &parsed);
  ASSERT_EQ(parsed.status, 0);
  EXPECT_TRUE(parsed.root.body.IsEmpty());
  EXPECT_EQ(std::string(parsed.root.headers.GetValue("subject")), "a\tb");  // only CR LF goes
  EXPECT_EQ(std::string(parsed.root.headers.GetValue("From")), "x");
}

TEST(MimeEntityTest, SubPartsEndBeforeTheirDelimiter) {
  Parsed parsed;
  Parse("Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
        "preamble --b  \r\n"
        "A: 1\r\n\r\none\r\r\n--b\r\n"
        "A: 2\r\n\r\ntwo\r\n\r\n--b\r\n"
        "A: 3\r\n\r\nthree\r\n--b--\r\nepilogue\r\n--b\r\nA: 4\r\n\r\nnot a part",
        &parsed);
  ASSERT_EQ(parsed.status, 0);
  EXPECT_EQ(parsed.root.kind, kMimeMultipart);
  ASSERT_EQ(parsed.root.parts.size(), 3u);
  EXPECT_EQ(TextOf(parsed.root.parts[0]->body), "one");
  EXPECT_EQ(TextOf(parsed.root.parts[1]->body), "two\r\n");
  EXPECT_EQ(TextOf(parsed.root.parts[2]->body), "three");
}

TEST(MimeEntityTest, TwoContentTypesMakeAMultipartInEitherOrder) {
  const std::string multipart = "Content-Type: multipart/alternative; boundary=q\r\n";
  const std::string plain = "Content-Type: text/plain\r\n";
  for (const std::string& headers : {plain + multipart, multipart + plain}) {
    Parsed parsed;
    Parse(headers + "\r\n--q\r\n\r\nx\r\n--q--\r\n", &parsed);
    ASSERT_EQ(parsed.status, 0);
    EXPECT_EQ(parsed.root.kind, kMimeAlternative);
    ASSERT_EQ(parsed.root.parts.size(), 1u);
  }
}

TEST(MimeEntityTest, TransferEncodingsDecodeTheBody) {
  struct Case {
    const char* encoding;
    std::string body;
    std::string expected;
  } cases[] = {
      {"quoted-printable", "abc=\r\ndef", "abcdef\r\n"},
      {"quoted-printable", "a=4\r\n", "a=4\r\n"},  // a malformed "=" stays with what follows
      {"quoted-printable", "abc=ZZdef\r\nnext= \r\nline", "abc=ZZdef\r\nnextline\r\n"},
      {"quoted-printable", "caf=C3=a9 \r\n", "caf\xC3\xA9 \r\n"},
      {"base64", "aGVs\r\nbG8=\r\n", "hello"},
      {"base64", "aGVsbG8", "hello"},
      {"base64", "aGVsb", "hel"},  // a broken tail keeps what came before
      {"8bit", std::string("a\0b=41", 6), std::string("a\0b=41", 6)},
  };
  for (const Case& c : cases) {
    Parsed parsed;
    Parse(std::string("Content-Transfer-Encoding: ") + c.encoding + "\r\n\r\n" + c.body, &parsed);
    ASSERT_EQ(parsed.status, 0);
    EXPECT_EQ(TextOf(parsed.root.body), c.expected) << c.encoding << " " << c.body;
  }
}

TEST(MimeEntityTest, NestingIsBounded) {
  std::string text = "A: leaf\r\n\r\nleaf";
  for (int i = kMaxMimeDepth + 10; i >= 0; --i) {
    std::string b = "b" + std::to_string(i) + "x";
    text = "Content-Type: multipart/mixed; boundary=" + b + "\r\n\r\n--" + b + "\r\n" + text +
           "\r\n--" + b + "--\r\n";
  }
  Parsed parsed;
  Parse(text, &parsed);
  ASSERT_EQ(parsed.status, 0);
  const MimeEntity* part = &parsed.root;
  int depth = 0;
  while (!part->parts.empty()) {
    part = part->parts[0].get();
    ++depth;
  }
  EXPECT_EQ(depth, kMaxMimeDepth);
  EXPECT_EQ(Type(*part), "text/plain");  // the rest kept as raw text
}

}  // namespace
