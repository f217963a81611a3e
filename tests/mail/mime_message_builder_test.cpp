// Outgoing messages: the header block's order, body and attachment parts,
// Base64 lines, and what python3's email package and the own decoder read
// back from the built text.
#include "mail/mime_message_builder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/bm_block.h"
#include "base/thread_error.h"
#include "mail/mail_decode.h"
#include "support/command_peer.h"
#include "mail/mime_body_text.h"
#include "support/variant_values.h"

namespace {

// Builds outgoing messages from records and checks the resulting bytes in three ways: by searching
// the text, by having a python3 script parse it, and by decoding it back into a record. Most tests
// start from the same small text mail, change a few fields and build it. The later field tests
// call CheckMimeMessageFields instead, which looks at the record without building anything. The
// python3 readings need the TARVO_FIXTURES environment variable to point at the fixture directory
// that holds the script.
BmStr Str(std::string_view text) {
  BmStr out;
  EXPECT_EQ(out.AssignBytes(text.data(), text.size()), 0);
  return out;
}

// Several tests rely on these values: the trailing 2 in the date is the zone that comes out as
// "+0200", one recipient has a name and the other has none, and the body does not end in a line
// break.
MimeMessageRecord TextMail() {
  MimeMessageRecord mail;
  mail.date = DateTime::Make(2024, 3, 5, 14, 7, 9, 2);
  mail.senderAddress = Str("ann@example.org");
  mail.recipients.push_back({Str("bob@example.org"), Str("Bob Stone")});
  mail.recipients.push_back({Str("cid@example.org"), BmStr()});
  mail.subject = Str("Plain subject");
  mail.body = Str("line one\r\nline two");
  return mail;
}

// Both the returned status and the one kept in the block are checked. The checks do not stop the
// caller, so after a failure a test goes on with whatever bytes the block holds. The size is
// passed along because the message may contain NUL bytes.
std::string Build(const MimeMessageRecord& mail) {
  BmBlock out;
  EXPECT_EQ(BuildMimeMessage(mail, &out), 0);
  EXPECT_EQ(out.status, 0);
  return std::string(reinterpret_cast<const char*>(out.data), out.size);
}

// Reads up to the first blank line and cuts each line at its first colon. A folded header's
// continuation line would show up as an entry of its own, so comparing the list also shows that
// none of these headers was folded.
std::vector<std::string> HeaderNames(const std::string& text) {
  std::vector<std::string> names;
  std::istringstream in(text.substr(0, text.find("\r\n\r\n")));
  for (std::string line; std::getline(in, line);) names.push_back(line.substr(0, line.find(':')));
  return names;
}

// What python3 reads: "subject\t...", "from\t...", ..., "part\ttype\tname\tcid\tbase64".
std::vector<std::string> PythonReading(const std::string& text) {
  TempDir dir;
  std::string file = dir.WriteFile("m.eml", text);
  // getenv returns null for an unset variable and a std::string cannot be made from null, so
  // TARVO_FIXTURES must be set before these tests run.
  std::string script = std::string(getenv("TARVO_FIXTURES")) + "/mail/read_built.py";
  std::istringstream in(RunCommand("python3 " + ShellQuote(script) + " " + ShellQuote(file)));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string B64(std::string_view bytes) { return TextOf(EncodeBase64(bytes.data(), bytes.size())); }

TEST(BuildMimeMessageTest, TextMessageHeaderOrderAndBodyAsStored) {
  MimeMessageRecord mail = TextMail();
  std::string text = Build(mail);
  EXPECT_EQ(HeaderNames(text),
            (std::vector<std::string>{"Date", "From", "To", "Subject", "Message-Id", "MIME-Version",
                                      "Content-Type", "Content-Transfer-Encoding"}));
  // The date line is 37 characters long; the 38th is the CR, which shows that nothing follows the
  // zone.
  EXPECT_EQ(text.substr(0, 38), "Date: Tue, 05 Mar 2024 14:07:09 +0200\r");
  EXPECT_NE(text.find("\r\nFrom: ann@example.org\r\n"), std::string::npos);
  // Two words make one encoded word before the address.
  EXPECT_NE(text.find("\r\nTo: =?utf-8?B?Qm9iIFN0b25l?= <bob@example.org>,cid@example.org\r\n"),
            std::string::npos)
      << text;
  EXPECT_TRUE(
      text.ends_with("Content-Type: text/plain; charset=\"utf-8\"\r\n"
                     "Content-Transfer-Encoding: 8bit\r\n\r\nline one\r\nline two"));
  size_t id = text.find("Message-Id: <");
  ASSERT_NE(id, std::string::npos);
  // 13 is the length of "Message-Id: <", so the id is taken without its angle brackets.
  std::string message_id = text.substr(id + 13, text.find('>', id) - id - 13);
  // Sixteen characters, a separator, sixteen more, a separator and the domain. The next check
  // finds the first character that is not an uppercase hex digit at index 16, right where the
  // first separator belongs.
  EXPECT_EQ(message_id.size(), 16 + 1 + 16 + 1 + std::string(kMessageIdDomain).size());
  EXPECT_EQ(message_id.find_first_not_of("0123456789ABCDEF"), 16u) << message_id;

  // An empty subject drops its header altogether, whereas an empty recipient list still leaves a
  // "To:" line with nothing after it.
  mail.subject = BmStr();
  EXPECT_EQ(Build(mail).find("Subject"), std::string::npos);
  mail.recipients.clear();
  EXPECT_NE(Build(mail).find("\r\nTo: \r\n"), std::string::npos);
}

TEST(BuildMimeMessageTest, InlineImageMakesRelatedMessageWithHtmlFirst) {
  MimeMessageRecord mail = TextMail();
  mail.htmlBody = Str("<p>see <img src=\"cid:img1@x\"></p>");
  // The "cid:" name supplies two things: the part "img1" before the "@" becomes the file name, and
  // "img1@x" becomes the Content-ID. The explicit length of 6 keeps the bytes from the NUL
  // onwards.
  mail.attachments.push_back({Str("cid:img1@x"), BmStr(), Str(std::string_view("\x89PNG\0\1", 6))});
  mail.attachments.push_back({Str("report.txt"), BmStr(), Str("a report\n")});
  std::string text = Build(mail);
  EXPECT_NE(text.find("Content-Type: multipart/related; boundary=\"----"), std::string::npos);
  // The record still has its text body, but the related message leaves it out. The search includes
  // "; charset" because report.txt is itself sent as text/plain, with a name instead.
  EXPECT_EQ(text.find("text/plain; charset"), std::string::npos);  // no text body
  EXPECT_NE(text.find("Content-Type: application/binary; name=\"img1\"\r\n"
                      "Content-Transfer-Encoding: base64\r\n"
                      "Content-Disposition: attachment; filename=\"img1\"\r\n"
                      "Content-ID: <img1@x>\r\n\r\n"),
            std::string::npos)
      << text;
  std::vector<std::string> read = PythonReading(text);
  // Five lines about the message (subject, from, to, top type, defects) and then one for each of
  // the three parts.
  ASSERT_EQ(read.size(), 8u) << text;
  EXPECT_EQ(read[0], "subject\tPlain subject");
  EXPECT_EQ(read[2], "to\tBob Stone <bob@example.org>, cid@example.org");
  EXPECT_EQ(read[3], "top\tmultipart/related");
  EXPECT_EQ(read[4], "defects\t0");
  EXPECT_EQ(read[5], "part\ttext/html\t\t\t" + B64("<p>see <img src=\"cid:img1@x\"></p>"));
  EXPECT_EQ(read[6],
            "part\tapplication/binary\timg1\t<img1@x>\t" + B64(std::string_view("\x89PNG\0\1", 6)));
  EXPECT_EQ(read[7], "part\ttext/plain\treport.txt\t\t" + B64("a report\n"));
}

TEST(BuildMimeMessageTest, HtmlWithAttachmentIsMixedAroundAlternative) {
  MimeMessageRecord mail = TextMail();
  mail.senderName = Str("\xD0\x90\xD0\xBD\xD0\xBD\xD0\xB0 K");  // Cyrillic and Latin
  mail.subject = Str("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 world");
  mail.body = BmStr();
  mail.htmlBody = Str("<p>Hello<br>there</p>");
  std::string data(1000, '\0');
  // 7 and 256 have no common factor, so the first 256 steps already produce every byte value,
  // among them NUL, CR and LF.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  mail.attachments.push_back({Str("\xD0\xB4\xD0\xB0\xD0\xBD.bin"), BmStr(), Str(data)});
  std::string text = Build(mail);
  std::vector<std::string> read = PythonReading(text);
  ASSERT_EQ(read.size(), 8u) << text;
  EXPECT_EQ(read[0], "subject\t\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 world");
  EXPECT_EQ(read[1], "from\t\xD0\x90\xD0\xBD\xD0\xBD\xD0\xB0 K <ann@example.org>");
  EXPECT_EQ(read[3], "top\tmultipart/mixed");
  EXPECT_EQ(read[4], "defects\t0");
  // An empty text body is the HTML's plain text.
  EXPECT_EQ(read[5].substr(0, 16), "part\ttext/plain\t");
  // The line break before a delimiter belongs to the delimiter.
  EXPECT_EQ(read[6], "part\ttext/html\t\t\t" + B64("<p>Hello<br>there</p>"));
  EXPECT_EQ(read[7], "part\tapplication/binary\t\xD0\xB4\xD0\xB0\xD0\xBD.bin\t\t" + B64(data));

  // The own decoder gives the fields back.
  MimeMessageRecord back;
  ASSERT_EQ(DecodeMailMessageBytes(text.data(), text.size(), true, &back), 0);
  EXPECT_EQ(TextOf(back.subject), TextOf(mail.subject));
  EXPECT_EQ(TextOf(back.senderName), TextOf(mail.senderName));
  EXPECT_EQ(TextOf(back.senderAddress), "ann@example.org");
  EXPECT_NE(TextOf(back.htmlBody).find("<p>Hello<br>there</p>"), std::string::npos);
  // The text and HTML bodies are parts of the message too, but they must not come back as
  // attachments.
  ASSERT_EQ(back.attachments.size(), 1u);
  EXPECT_EQ(TextOf(back.attachments[0].name), "\xD0\xB4\xD0\xB0\xD0\xBD.bin");
  EXPECT_EQ(TextOf(back.attachments[0].content), data);
}

TEST(BuildMimeMessageTest, TextAndHtmlBodiesWithAttachmentDecodeBack) {
  MimeMessageRecord mail = TextMail();
  mail.htmlBody = Str("<p>html body</p>");
  // The second line begins with a dot, and the decoded body must have exactly that one dot again.
  mail.body = Str("text body\r\n.dot line");
  mail.attachments.push_back({Str("r.txt"), BmStr(), Str("attached bytes")});
  std::string text = Build(mail);
  MimeMessageRecord back;
  ASSERT_EQ(DecodeMailMessageBytes(text.data(), text.size(), true, &back), 0);
  EXPECT_EQ(TextOf(back.body), "text body\r\n.dot line") << text;
  EXPECT_NE(TextOf(back.htmlBody).find("<p>html body</p>"), std::string::npos);
  ASSERT_EQ(back.attachments.size(), 1u);
  EXPECT_EQ(TextOf(back.attachments[0].content), "attached bytes");
}

// Names of thousands of characters, a long subject and many recipients are
// folded: no line of the message passes 998 characters, and both python3
// and the own decoder read every text back whole.
TEST(BuildMimeMessageTest, LongHeaderTextsAreFoldedAndReadBackWhole) {
  std::string cyrillic;
  // Each letter takes two bytes in UTF-8, so this is 3000 bytes before any encoding, several times
  // the line limit.
  for (int i = 0; i < 1500; ++i) cyrillic += "\xD0\xB4";
  const std::string plain_name = std::string(5000, 'n') + ".txt";
  const std::string cyrillic_name = cyrillic + ".bin";
  const std::string subject = "S " + cyrillic;
  MimeMessageRecord mail = TextMail();
  mail.subject = Str(subject);
  mail.recipients.clear();
  std::string to;
  // The addresses are 19 or 20 characters long, 1190 in all before separators, so the To header
  // cannot fit on one line of 998 either.
  for (int i = 0; i < 60; ++i) {
    const std::string address = "person" + std::to_string(i) + "@example.org";
    mail.recipients.push_back({Str(address), BmStr()});
    to += (i > 0 ? ", " : "") + address;
  }
  mail.attachments.push_back({Str(plain_name), BmStr(), Str("first")});
  mail.attachments.push_back({Str(cyrillic_name), BmStr(), Str("second")});
  const std::string text = Build(mail);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    ASSERT_LE(line.size(), 999u) << line.substr(0, 120);  // 998 and the CR
  }
  std::vector<std::string> read = PythonReading(text);
  ASSERT_EQ(read.size(), 8u) << text.substr(0, 3000);
  EXPECT_EQ(read[0], "subject\t" + subject);
  EXPECT_EQ(read[2], "to\t" + to);
  EXPECT_EQ(read[4], "defects\t0");
  // The text body is the first part, at index 5, so the attachments start at index 6.
  EXPECT_EQ(read[6], "part\ttext/plain\t" + plain_name + "\t\t" + B64("first"));
  EXPECT_EQ(read[7], "part\tapplication/binary\t" + cyrillic_name + "\t\t" + B64("second"));

  MimeMessageRecord back;
  ASSERT_EQ(DecodeMailMessageBytes(text.data(), text.size(), true, &back), 0);
  EXPECT_EQ(TextOf(back.subject), subject);
  ASSERT_EQ(back.attachments.size(), 2u);
  EXPECT_EQ(TextOf(back.attachments[0].name), plain_name);
  EXPECT_EQ(TextOf(back.attachments[1].name), cyrillic_name);
}

TEST(BuildMimeMessageTest, Base64LinesOfSixtyCharacters) {
  // 45 bytes are exactly one line of 60 characters, 46 spill a single byte onto a second line, and
  // 0 bytes give no line at all.
  for (size_t size : {45u, 46u, 0u}) {
    SCOPED_TRACE(size);
    MimeMessageRecord mail = TextMail();
    mail.attachments.push_back({Str("a.dat"), BmStr(), Str(std::string(size, 'x'))});
    std::string text = Build(mail);
    // The searched text is 20 characters long, so start is the first byte of the encoded content.
    size_t start = text.find("filename=\"a.dat\"\r\n\r\n") + 20;
    // The CR LF before the delimiter is left out, so one that is still in rest ends a Base64 line.
    std::string rest = text.substr(start, text.find("\r\n--", start) - start);
    if (size == 45) {
      EXPECT_EQ(rest, B64(std::string(45, 'x')) + "\r\n");
    }
    if (size == 46) {
      // The full line and its CR LF, then "eA==" for the one remaining "x" and another CR LF: 68
      // characters.
      EXPECT_EQ(rest.size(), 60u + 2 + 4 + 2);
      EXPECT_TRUE(rest.ends_with("eA==\r\n")) << rest;
    }
    if (size == 0) {
      EXPECT_EQ(rest, "");
    }
  }
}

TEST(BuildMimeMessageTest, LineBreaksInAddressesAndContentIdsAreRefused) {
  MimeMessageRecord mail = TextMail();
  EXPECT_EQ(CheckMimeMessageFields(mail), 0);
  MimeMessageRecord bad_recipient = TextMail();
  // Written out unchanged, this address would close its angle bracket and begin a new line of its
  // own.
  bad_recipient.recipients[1].address = Str("x@y>\r\nRCPT TO:<evil@z");
  EXPECT_EQ(CheckMimeMessageFields(bad_recipient), 8);
  MimeMessageRecord bad_cid = TextMail();
  bad_cid.attachments.push_back({Str("a"), Str("id\r\nBcc: evil@z"), Str("x")});
  EXPECT_EQ(CheckMimeMessageFields(bad_cid), 8);
  MimeMessageRecord bad_sender = TextMail();
  // The length of 5 takes in the NUL and the "c"; without it the string would end at "a@b" and be
  // acceptable.
  bad_sender.senderAddress = Str(std::string_view("a@b\0c", 5));
  EXPECT_EQ(CheckMimeMessageFields(bad_sender), 8);
}

TEST(BuildMimeMessageTest, EveryHeaderTextRefusesLineBreaksAndNul) {
  struct Case {
    const char* label;
    // Puts the text into one field of an otherwise valid mail. The functions capture nothing, so
    // they convert to plain pointers, and the recipient case needs the mail to have at least one
    // recipient.
    void (*spoil)(MimeMessageRecord*, const BmStr&);
    const char* message;
  } cases[] = {
      {"attachment name",
       [](MimeMessageRecord* m, const BmStr& t) { m->attachments.push_back({t, BmStr(), BmStr()}); },
       "Invalid character in attachment name"},
      {"subject", [](MimeMessageRecord* m, const BmStr& t) { m->subject = t; },
       "Invalid character in subject"},
      {"sender name", [](MimeMessageRecord* m, const BmStr& t) { m->senderName = t; },
       "Invalid character in sender name"},
      {"recipient name", [](MimeMessageRecord* m, const BmStr& t) { m->recipients[0].name = t; },
       "Invalid character in recipient name"},
  };
  // CR LF, LF alone, CR alone, a NUL and a blank line. The fourth needs its length of 11 to keep
  // the NUL and the "x" after it.
  const std::string texts[] = {"text/html\r\nX-Injected: yes", "a.txt\nX-Injected: yes",
                               "a\rb.txt", std::string("text/html\0x", 11), "x.txt\r\n\r\nbody"};
  for (const Case& c : cases) {
    for (const std::string& text : texts) {
      SCOPED_TRACE(std::string(c.label) + ": " + text);
      MimeMessageRecord mail = TextMail();
      c.spoil(&mail, Str(text));
      EXPECT_EQ(CheckMimeMessageFields(mail), 8);
      // All these refusals share code 8, so only the message tells which field was at fault.
      EXPECT_EQ(TextOf(GetFailureText(8)), c.message);
    }
  }
}

TEST(BuildMimeMessageTest, OnlyATypeTokenNamesThePartsContentType) {
  // The attachment name doubles as the type when it is a bare type such as "text/html". With a
  // parameter or a second slash it is treated as a file name and its extension decides, so
  // "a/b/c.png" gives image/png; with no known extension the type is application/binary.
  struct Case {
    const char* name;
    const char* type;
  } cases[] = {
      {"text/html", "Content-Type: text/html; name="},
      {"r.txt", "Content-Type: text/plain; name="},
      {"text/html; charset=x", "Content-Type: application/binary; name="},
      {"a/b/c.png", "Content-Type: image/png; name="},
      {"noext", "Content-Type: application/binary; name="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MimeMessageRecord mail = TextMail();
    mail.attachments.push_back({Str(c.name), BmStr(), Str("x")});
    BmBlock out;
    ASSERT_EQ(BuildMimeMessage(mail, &out), 0);
    std::string text(reinterpret_cast<const char*>(out.data), out.size);
    // The "; name=" in the expected text ties the match to the attachment, since the text body's
    // own text/plain header continues with a charset.
    EXPECT_NE(text.find(c.type), std::string::npos) << text;
  }
}

}  // namespace
