// MIME parsing: header blocks, boundaries and transfer encodings.
#include "mail/mime_entity.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/bm_block.h"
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

// The text a deferred part decodes to, through both of its outputs; the
// two must agree.
std::string DeferredBody(const MimeEntity& part) {
  BmStr text;
  EXPECT_EQ(DecodeMimeEntityBody(part, &text), 0);
  BmBlock block;
  EXPECT_EQ(DecodeMimeEntityBody(part, &block), 0);
  std::string from_block(reinterpret_cast<const char*>(block.data), block.size);
  EXPECT_EQ(TextOf(text), from_block);
  return TextOf(text);
}

// Parsed once decoding while parsing and once deferred: the same tree
// shape and the same bytes, and the deferred tree holds no body.
void ExpectDeferredSame(const std::string& text) {
  Parsed eager;
  Parse(text, &eager);
  Parsed deferred;
  deferred.root.deferBody = true;
  Parse(text, &deferred);
  ASSERT_EQ(eager.status, 0);
  ASSERT_EQ(deferred.status, 0);
  ASSERT_EQ(deferred.root.parts.size(), eager.root.parts.size()) << text;
  if (eager.root.parts.empty()) {
    EXPECT_TRUE(deferred.root.body.IsEmpty());
    EXPECT_EQ(DeferredBody(deferred.root), TextOf(eager.root.body)) << text;
  }
  for (size_t i = 0; i < eager.root.parts.size(); ++i) {
    EXPECT_TRUE(deferred.root.parts[i]->body.IsEmpty());
    EXPECT_EQ(DeferredBody(*deferred.root.parts[i]), TextOf(eager.root.parts[i]->body)) << text;
  }
}

TEST(MimeEntityTest, DeferredBodiesDecodeAsParsedOnes) {
  const std::string cases[] = {
      "Content-Transfer-Encoding: base64\r\n\r\naGVs\r\nbG8=\r\n",
      "Content-Transfer-Encoding: base64\r\n\r\naGVsb",
      "Content-Transfer-Encoding: base64\r\n\r\n",
      // Lines ended by a line feed alone, and a last line without one,
      // each gain a CR LF: the decoded text is longer than the encoded.
      "Content-Transfer-Encoding: quoted-printable\r\n\r\n\n\n\nx=\n=41\r",
      "Content-Transfer-Encoding: quoted-printable\r\n\r\nabc=ZZdef\r\nnext= \r\n=",
      "Content-Transfer-Encoding: quoted-printable\r\n\r\n",
      // Raw text: a header block that cannot be read, a boundary that does
      // not occur (its transfer encoding is not applied).
      "no colon\r\n\r\naGVsbG8=",
      "Content-Type: multipart/mixed; boundary=zz\r\nContent-Transfer-Encoding: base64\r\n\r\n"
      "aGVsbG8=",
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\naGVsbG8=\r\n--b\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n\r\ncaf=C3=A9\r\n--b\r\n\r\nplain\r\n--b--",
  };
  for (const std::string& text : cases) ExpectDeferredSame(text);
}

// Random Base64 texts with blanks and line breaks anywhere, and now and
// then a byte that ends the text: the decoder gives what the stream
// decoder gives, and for a last group of one character the bytes before
// that character.
TEST(MimeEntityTest, Base64BodiesMatchTheStreamDecoder) {
  static const char kChars[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t range) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % range;
  };
  for (int round = 0; round < 2000; ++round) {
    std::string encoded;
    size_t length = next(90);
    for (size_t i = 0; i < length; ++i) {
      uint32_t pick = next(100);
      if (pick < 8) {
        encoded += " \t\r\n"[pick % 4];
      } else if (pick == 8 && next(4) == 0) {
        encoded += next(2) == 0 ? '=' : '*';
      } else {
        encoded += kChars[next(64)];
      }
    }
    BmStr source;
    ASSERT_EQ(source.AssignBytes(encoded.data(), encoded.size()), 0);
    BmBlock block;
    std::string expected;
    if (source.DecodeBase64(&block) == 0) {
      expected.assign(reinterpret_cast<const char*>(block.data), block.size);
    } else {
      // One character too many: decode the text without its last one.
      size_t end = encoded.find_first_not_of(std::string(kChars) + " \t\r\n");
      std::string kept = encoded.substr(0, end);
      kept.erase(kept.find_last_of(kChars), 1);
      BmStr shorter;
      ASSERT_EQ(shorter.AssignBytes(kept.data(), kept.size()), 0);
      BmBlock fixed;
      ASSERT_EQ(shorter.DecodeBase64(&fixed), 0) << kept;
      expected.assign(reinterpret_cast<const char*>(fixed.data), fixed.size);
    }
    std::string text = "Content-Transfer-Encoding: base64\r\n\r\n" + encoded;
    Parsed parsed;
    Parse(text, &parsed);
    ASSERT_EQ(parsed.status, 0);
    ASSERT_EQ(TextOf(parsed.root.body), expected) << encoded;
    ExpectDeferredSame(text);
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
