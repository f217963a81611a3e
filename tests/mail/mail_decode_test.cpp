// Received messages into mail records.
#include "mail/mail_decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/bm_alloc.h"
#include "base/bm_block.h"
#include "base/bm_str.h"
#include "base/char_tables.h"
#include "base/raise_error.h"
#include "base/thread_error.h"
#include "host/host_hooks.h"
#include "mail/mime_body_text.h"
#include "mail/mime_message_builder.h"
#include "support/command_peer.h"
#include "support/temp_dir.h"
#include "support/variant_values.h"

namespace {

// Feeds messages written in the code to DecodeMailMessageBytes and checks the record that comes
// out: the choice of body, inline parts woven into the HTML, attachment names and bytes, charsets
// and senders. Decode serves the tests that expect status 0, while those about thresholds and
// failures call the decoder themselves. Helper functions build the larger messages, with contents
// that tell one part from another. Some tests change the code page, the language, the allocation
// fault injector or TMPDIR, which belong to the process, and put them back because later tests
// rely on them.
MimeMessageRecord Decode(const std::string& text, bool keep_html) {
  MimeMessageRecord mail;
  EXPECT_EQ(DecodeMailMessageBytes(text.data(), text.size(), keep_html, &mail), 0);
  return mail;
}

const std::string kAlternative =
    "From: a@b\r\nTo: c@d, e@f\r\nSubject: s\r\n"
    "Content-Type: multipart/alternative; boundary=alt\r\n\r\n"
    "--alt\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nplain text\r\n"
    "--alt\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
    "<html><body><p>html text</p></body></html>\r\n--alt--\r\n";

TEST(MailDecodeTest, AlternativesFollowKeepHtml) {
  MimeMessageRecord mail = Decode(kAlternative, false);
  EXPECT_EQ(TextOf(mail.body), "plain text");
  // With keep_html false the HTML part is dropped altogether: it becomes neither htmlBody nor an
  // attachment.
  EXPECT_TRUE(mail.htmlBody.IsEmpty());
  EXPECT_TRUE(mail.attachments.empty());
  EXPECT_TRUE(mail.recipients.empty());  // To headers are never read
  EXPECT_EQ(TextOf(mail.subject), "s");
  EXPECT_EQ(TextOf(mail.senderAddress), "a@b");

  std::string empty_text = kAlternative;
  // Only the ten characters of the text go, so the text/plain part is still there but empty. That
  // is enough for the body to be made from the HTML.
  empty_text.replace(empty_text.find("plain text"), 10, "");
  mail = Decode(empty_text, true);
  EXPECT_NE(TextOf(mail.htmlBody).find("<p>html text</p>"), std::string::npos);
  EXPECT_NE(TextOf(mail.body).find("html text"), std::string::npos);  // made from the HTML
}

// Every text part of an alternative replaces the one before it, whichever
// parts lie between; the HTML without a declared charset gets its meta.
TEST(MailDecodeTest, TheLastTextPartIsTheBody) {
  const std::string text =
      "Content-Type: multipart/alternative; boundary=alt\r\n\r\n"
      "--alt\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nfirst\r\n"
      "--alt\r\nContent-Type: text/html; charset=koi8-r\r\n\r\n<p>x</p>\r\n"
      "--alt\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nsecond\r\n--alt--\r\n";
  MimeMessageRecord mail = Decode(text, true);
  EXPECT_EQ(TextOf(mail.body), "second");
  // The fragment is wrapped in html and body elements, and the charset of the part's header,
  // koi8-r, is written into the meta element.
  EXPECT_EQ(TextOf(mail.htmlBody),
            "<html><meta http-equiv=\"Content-Type\" content=\"text/html; charset=koi8-r\">"
            "<body><p>x</p></body></html>");
  EXPECT_EQ(TextOf(Decode(text, false).body), "second");
}

// Builds the same two parts in either order, since the order decides whether the image can be
// embedded.
std::string Related(bool image_first) {
  std::string html =
      "--rel\r\nContent-Type: text/html\r\n\r\n"
      "<html><BASE href=\"http://x/\"><img src=\"cid:X\"></html>\r\n";
  std::string image =
      "--rel\r\nContent-Type: image/png\r\nContent-ID: <X>\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\nAAEC\r\n";
  return "Content-Type: multipart/related; boundary=rel\r\n\r\n" +
         (image_first ? image + html : html + image) + "--rel--\r\n";
}

TEST(MailDecodeTest, InlineImagesAfterTheHtmlAreEmbedded) {
  MimeMessageRecord mail = Decode(Related(false), true);
  std::string html = TextOf(mail.htmlBody);
  EXPECT_TRUE(mail.attachments.empty());
  EXPECT_NE(html.find("<img src=\"X\">"), std::string::npos) << html;
  EXPECT_NE(html.find("<BASE1 "), std::string::npos) << html;
  size_t element = html.find("<compound-attc path=\"X\" data=\"AAEC\r\n\"/>");
  ASSERT_NE(element, std::string::npos) << html;
  // The element has to stand inside the document, before its end tag.
  EXPECT_LT(element, html.find("</html>"));

  // Before the HTML there is nothing to embed into: an attachment, and the
  // HTML, no longer the first part, one too.
  mail = Decode(Related(true), true);
  ASSERT_EQ(mail.attachments.size(), 2u);
  EXPECT_EQ(TextOf(mail.attachments[0].name), "001.bin");
  // The length is given because the content begins with a zero byte, at which a plain C string
  // would end.
  EXPECT_EQ(TextOf(mail.attachments[0].content), std::string("\0\1\2", 3));
  EXPECT_EQ(TextOf(mail.attachments[1].name), "002.htm");
}

// A multipart/related message: the HTML part, then one part per entry of
// headers, each with a small Base64 body.
std::string RelatedWith(const std::string& html, const std::vector<std::string>& parts) {
  // An entry of parts is inserted between two header lines, so it must end with its own line
  // break.
  std::string text =
      "Content-Type: multipart/related; boundary=rel\r\n\r\n"
      "--rel\r\nContent-Type: text/html\r\n\r\n" +
      html + "\r\n";
  // Part i carries kData[i % 4], so the data in an expected element tells which part it came from:
  // the second part is always AQID.
  static const char* kData[] = {"AAEC", "AQID", "AgME", "AwQF"};
  for (size_t i = 0; i < parts.size(); ++i) {
    text += "--rel\r\nContent-Type: image/png\r\n" + parts[i] +
            "Content-Transfer-Encoding: base64\r\n\r\n" + kData[i % 4] + "\r\n";
  }
  return text + "--rel--\r\n";
}

// Generated names (16 hexadecimal digits) as @1, @2 ... in order of first
// appearance.
std::string NumberGeneratedNames(const std::string& html) {
  std::string out;
  // The position of a name in this list is its number minus one. A name met again gets its old
  // number, so a reference and its element can be seen to match.
  std::vector<std::string> seen;
  for (size_t i = 0; i < html.size();) {
    size_t n = 0;
    // Counts the digits and capitals A to F from here on, stopping at 16.
    while (i + n < html.size() && n < 16 &&
           (isdigit(static_cast<unsigned char>(html[i + n])) ||
            (html[i + n] >= 'A' && html[i + n] <= 'F'))) {
      ++n;
    }
    // A shorter run is copied whole, so that its tail is not looked at again; where there is no
    // run, one character is copied. "c1" thus passes through as "c" and then "1".
    if (n < 16) {
      out += html.substr(i, n == 0 ? 1 : n);
      i += n == 0 ? 1 : n;
      continue;
    }
    std::string name = html.substr(i, 16);
    size_t k = std::find(seen.begin(), seen.end(), name) - seen.begin();
    if (k == seen.size()) seen.push_back(name);
    out += "@" + std::to_string(k + 1);
    i += 16;
  }
  return out;
}

TEST(MailDecodeTest, InlinePartsTable) {
  // html and parts go into RelatedWith. expected is the resulting HTML with its generated names
  // numbered, and attachments lists the names of the parts that were not embedded.
  struct Case {
    const char* what;
    std::string html;
    std::vector<std::string> parts;
    std::string expected;
    std::vector<std::string> attachments;
  } cases[] = {
      {"content ids out of order, one not referenced",
       "<html><body><img src=\"cid:b@x\"><img src=\"cid:a@x\"></body></html>",
       {"Content-ID: <a@x>\r\n", "Content-ID: <b@x>\r\n", "Content-ID: <zz>\r\n"},
       "<html><body><img src=\"b@x\"><img src=\"a@x\"></body>"
       "<compound-attc path=\"a@x\" data=\"AAEC\r\n\"/>\r\n"
       "<compound-attc path=\"b@x\" data=\"AQID\r\n\"/>\r\n</html>",
       {"001.bin"}},
      {"a content id met without cid:, no end tag, a BASE element",
       "<BASE href=\"http://h/\"><p>see logo</p>",
       {"Content-ID: <logo>\r\n"},
       "<BASE1 href=\"http://h/\"><p>see logo</p><compound-attc path=\"logo\" "
       "data=\"AAEC\r\n\"/>\r\n",
       {}},
      {"locations under a base element",
       "<html><head><base href=\"http://h/d/\"></head><img src=\"http://h/d/p.png\">"
       "<img src=\"/q.gif\"><a href=\"img/r\">r</a></html>",
       {"Content-Location: http://h/d/p.png\r\n", "Content-Location: http://h/d/q.gif\r\n",
        "Content-Location: img/r\r\n"},
       "<html><head><base href=\"http://h/d/\"></head><img src=\"@1.png\"><img src=\"@2.gif\">"
       "<a href=\"@3\">r</a><compound-attc path=\"@1.png\" data=\"AAEC\r\n\"/>\r\n"
       "<compound-attc path=\"@2.gif\" data=\"AQID\r\n\"/>\r\n"
       "<compound-attc path=\"@3\" data=\"AgME\r\n\"/>\r\n</html>",
       {}},
      {"one content id twice, upper-case end tag",
       "<HTML><img src=\"cid:d\"></HTML>",
       {"Content-ID: <d>\r\n", "Content-ID: <d>\r\n"},
       "<HTML><img src=\"d\"><compound-attc path=\"d\" data=\"AAEC\r\n\"/>\r\n"
       "<compound-attc path=\"d\" data=\"AQID\r\n\"/>\r\n</HTML>",
       {}},
      {"content id, location and attachments mixed",
       "<html><img src=\"cid:c1\"><img src=\"pic.jpg\"><img src=\"cid:c1\"></html>",
       {"Content-Disposition: attachment; filename=\"f.txt\"\r\n", "Content-ID: <c1>\r\n",
        "Content-ID: <nowhere>\r\nContent-Location: pic.jpg\r\n", "Content-ID: <gone>\r\n"},
       "<html><img src=\"c1\"><img src=\"@1.jpg\"><img src=\"c1\">"
       "<compound-attc path=\"c1\" data=\"AQID\r\n\"/>\r\n"
       "<compound-attc path=\"@1.jpg\" data=\"AgME\r\n\"/>\r\n</html>",
       {"f.txt", "002.bin"}},
  };
  for (const Case& c : cases) {
    MimeMessageRecord mail = Decode(RelatedWith(c.html, c.parts), true);
    // Generated names differ from run to run, so they are numbered before comparing. Parts found
    // by Content-ID keep their id as the path; those found by Content-Location get a generated
    // name with the extension of the location, if it has one.
    EXPECT_EQ(NumberGeneratedNames(TextOf(mail.htmlBody)), c.expected) << c.what;
    std::vector<std::string> names;
    for (const auto& a : mail.attachments) names.push_back(TextOf(a.name));
    // Numbers in made-up names count attachments and not parts. In the last case the unused fourth
    // part becomes 002.bin, because f.txt is the first attachment.
    EXPECT_EQ(names, c.attachments) << c.what;
  }
}

// Thousands of inline parts, by content id and by location: every one
// embedded and its reference rewritten.
TEST(MailDecodeTest, ManyInlinePartsAreAllEmbedded) {
  constexpr int kParts = 6000;
  std::string html = "<html><body>";
  std::vector<std::string> parts;
  for (int i = 0; i < kParts; ++i) {
    std::string id = "img" + std::to_string(i) + "@x";
    // Even parts are referenced by content id and odd ones by location, which gives 3000 of each
    // kind in one message.
    if (i % 2 == 0) {
      html += "<img src=\"cid:" + id + "\">";
      parts.push_back("Content-ID: <" + id + ">\r\n");
    } else {
      html += "<img src=\"http://h/" + id + ".png\">";
      parts.push_back("Content-Location: http://h/" + id + ".png\r\n");
    }
  }
  html += "</body></html>";
  MimeMessageRecord mail = Decode(RelatedWith(html, parts), true);
  EXPECT_TRUE(mail.attachments.empty());
  std::string out = TextOf(mail.htmlBody);
  size_t elements = out.find("<compound-attc ");
  ASSERT_NE(elements, std::string::npos);
  // Both strings occur in the input only in references and part headers, so finding neither means
  // that no reference was left as it was.
  EXPECT_EQ(out.find("cid:"), std::string::npos);
  EXPECT_EQ(out.find("http://h/"), std::string::npos);
  size_t count = 0;
  for (size_t at = out.find("<compound-attc "); at != std::string::npos;
       at = out.find("<compound-attc ", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, static_cast<size_t>(kParts));
  // Position 12 is the length of "<html><body>": the first image still directly follows the
  // opening tags.
  EXPECT_EQ(out.find("<img src=\"img0@x\">"), 12u);
  // In the parts' order, before the end tag.
  EXPECT_NE(out.find("<compound-attc path=\"img5998@x\" data=\"AgME\r\n\"/>\r\n<compound-attc "),
            std::string::npos);
  // The last part is 5999, and 5999 % 4 = 3 picks AwQF. The one checked above is 5998, where 5998
  // % 4 = 2 picks AgME.
  EXPECT_TRUE(out.ends_with("data=\"AwQF\r\n\"/>\r\n</html>")) << out.substr(out.size() - 200);
}

TEST(MailDecodeTest, AttachmentNames) {
  std::string text =
      "Content-Type: multipart/mixed; boundary=m\r\n\r\n"
      "--m\r\nContent-Type: text/plain\r\n\r\nbody\r\n"
      "--m\r\nContent-Type: application/msword\r\n"
      "Content-Disposition: attachment; filename=report\r\n\r\nD\r\n"
      "--m\r\nContent-Type: application/pdf; name=\"=?utf-8?B?0L7Rgi5wZGY=?=\"\r\n\r\nP\r\n"
      "--m\r\nContent-Type: text/plain\r\nContent-Disposition: attachment\r\n\r\nT\r\n"
      "--m--\r\n";
  MimeMessageRecord mail = Decode(text, true);
  EXPECT_EQ(TextOf(mail.body), "body");
  ASSERT_EQ(mail.attachments.size(), 3u);
  // A file name without an extension is not kept: "report" gives way to a made-up name, with the
  // extension taken from application/msword.
  EXPECT_EQ(TextOf(mail.attachments[0].name), "001.doc");
  EXPECT_EQ(TextOf(mail.attachments[1].name), "\xD0\xBE\xD1\x82.pdf");
  // The disposition makes this text an attachment and not a new body. It has no name, and it is
  // the third attachment, hence 003.
  EXPECT_EQ(TextOf(mail.attachments[2].name), "003.txt");
  EXPECT_EQ(TextOf(mail.attachments[2].content), "T");
}

// Attachments whose decoded size may pass the threshold are decoded into
// the message's unnamed temporary file, a bounded step at a time, each a
// range of it. The fixture covers each transfer coding across the steps:
// Base64 in CRLF and in LF lines with blanks and a group of one character
// at its end, quoted-printable with soft breaks, escapes, LF-only lines and
// one line longer than a step, and 7bit text.
std::string BinaryBytes(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  // The i / 251 term shifts the pattern as it goes on, so it does not simply repeat after 256
  // bytes and a block written at the wrong place shows. The seed gives the two large attachments
  // different bytes.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * (7 + seed) + i / 251);
  return bytes;
}

std::string Base64Lines(const std::string& bytes, size_t width, const char* line_end) {
  std::string encoded = TextOf(EncodeBase64(bytes.data(), bytes.size()));
  std::string lines;
  // The line end follows the last line too, even when that line is shorter than width.
  for (size_t at = 0; at < encoded.size(); at += width) lines += encoded.substr(at, width) + line_end;
  return lines;
}

std::string QuotedPrintableText() {
  std::string text;
  for (int i = 0; i < 3000; ++i) {
    // Lines with i divisible by 3 end in a soft break and so join the next one; the others keep
    // their CRLF.
    text += "caf=C3=A9 line " + std::to_string(i) + (i % 3 == 0 ? " =\r\n" : "\r\n");
    if (i % 7 == 0) text += "bare line feed=3D\n";
  }
  text += std::string(70000, 'L') + "=41\r\n";  // a line longer than a step
  // The part ends without a line break of its own. The CRLF that the message builder adds after it
  // belongs to the boundary.
  return text + "last line without a break";
}

// Puts five attachments behind a short body, the four large ones first; the tests rely on this
// order. In odd.bin 100000 % 3 = 1, so its Base64 ends in padding and more characters follow it.
// The tests compare that attachment only between the file and memory decodings, not with a fixed
// value.
std::string LargeAttachmentsMessage() {
  std::string plain;
  // Comes to 183,890 bytes: 15000 lines with 8 fixed characters each, plus 63,890 digits. The
  // failure test needs this size to lie between 150000 and 250000.
  for (int i = 0; i < 15000; ++i) plain += "plain " + std::to_string(i) + "\r\n";
  auto part = [](const char* name, const char* encoding, const std::string& body) {
    return "--m\r\nContent-Type: application/octet-stream; name=\"" + std::string(name) +
           "\"\r\nContent-Transfer-Encoding: " + encoding + "\r\n\r\n" + body + "\r\n";
  };
  return "From: Ann <ann@example.org>\r\nDate: Mon, 14 Dec 2026 10:00:00 +0000\r\n"
         "Subject: files\r\nContent-Type: multipart/mixed; boundary=m\r\n\r\n"
         "--m\r\nContent-Type: text/plain\r\n\r\nbody\r\n" +
         part("big.bin", "base64", Base64Lines(BinaryBytes(300000, 0), 76, "\r\n")) +
         part("odd.bin", "base64",
              " " + Base64Lines(BinaryBytes(100000, 1), 64, "\n") + "\tQUJD\nR") +
         part("text.txt", "quoted-printable", QuotedPrintableText()) +
         part("plain.txt", "7bit", plain) + part("small.bin", "base64", "AAEC") + "--m--\r\n";
}

// Open descriptors of files in the program's temporary folder.
int OpenTempFiles() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    // A descriptor that cannot be read is passed over instead of throwing. The folder name is
    // searched for anywhere in the target, because Linux adds " (deleted)" to the path of an open
    // file that has no name left.
    std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && target.find("/KavroTemp-") != std::string::npos) ++count;
  }
  return count;
}

// A built message with its random parts (boundaries, Message-Id) masked.
std::string BuiltMasked(const MimeMessageRecord& mail) {
  // Two builds of one record differ in boundaries and Message-Id, so the texts can be compared
  // only after masking both.
  BmBlock out;
  EXPECT_EQ(BuildMimeMessage(mail, &out), 0);
  std::string text(reinterpret_cast<const char*>(out.data), out.size);
  text = std::regex_replace(text, std::regex("----[0-9]+\\.[0-9]+\\.[0-9]+"), "BOUNDARY");
  return std::regex_replace(text, std::regex("Message-Id: <[^>]*>"), "Message-Id: <ID>");
}

TEST(MailDecodeTest, AttachmentsInTemporaryFilesMatchThoseInMemory) {
  InstallHostHooks();  // the disk behind the temporary folder
  const std::string text = LargeAttachmentsMessage();
  // Later counts are taken relative to this one, so files that were already open do not disturb
  // the test.
  const int open_before = OpenTempFiles();
  MimeMessageRecord in_memory;
  // With the largest possible threshold no body goes to a file, which gives the reference for the
  // decodings below.
  ASSERT_EQ(DecodeMailMessageBytes(text.data(), text.size(), true, &in_memory, UINT64_MAX), 0);
  ASSERT_EQ(in_memory.attachments.size(), 5u);
  EXPECT_EQ(TextOf(in_memory.attachments[0].content), BinaryBytes(300000, 0));
  const std::string expected_built = BuiltMasked(in_memory);

  // Every body through a file (threshold 0), and the default: the four
  // large ones in files, the small one in memory.
  for (uint64_t threshold : {uint64_t{0}, kMimeBodyFileThreshold}) {
    SCOPED_TRACE(threshold);
    MimeMessageRecord in_files;
    ASSERT_EQ(DecodeMailMessageBytes(text.data(), text.size(), true, &in_files, threshold), 0);
    ASSERT_EQ(in_files.attachments.size(), in_memory.attachments.size());
    for (size_t i = 0; i < in_files.attachments.size(); ++i) {
      SCOPED_TRACE(i);
      const MimeAttachment& a = in_files.attachments[i];
      // Threshold 0 sends even the three bytes of small.bin to the file; with the default only the
      // first four attachments go there.
      EXPECT_EQ(a.content.InFile(), threshold == 0 || i < 4);
      EXPECT_FALSE(in_memory.attachments[i].content.InFile());
      EXPECT_EQ(TextOf(a.name), TextOf(in_memory.attachments[i].name));
      EXPECT_EQ(a.content.Size(), in_memory.attachments[i].content.Size());
      // Compared inside EXPECT_TRUE, so that a mismatch does not print hundreds of kilobytes.
      EXPECT_TRUE(TextOf(a.content) == TextOf(in_memory.attachments[i].content));
    }
    EXPECT_EQ(OpenTempFiles(), open_before + 1);  // one file for the message
    // The builder has to read the attachments back out of the file and arrive at the same message.
    EXPECT_TRUE(BuiltMasked(in_files) == expected_built);
    // A copy shares the files and keeps them after the original goes.
    MimeMessageRecord copy = in_files;
    // Drops the original's hold on the file. The copy still reads its 300000 bytes, and the count
    // below stays at one file.
    in_files = MimeMessageRecord();
    EXPECT_TRUE(TextOf(copy.attachments[0].content) == BinaryBytes(300000, 0));
    EXPECT_EQ(OpenTempFiles(), open_before + 1);
  }
  // Both records left their scope at the end of the loop body, and the file must have been closed
  // with the last of them.
  EXPECT_EQ(OpenTempFiles(), open_before);
}

// Decoding into a file needs no buffer of the attachment's size; decoding
// in memory answers 5 when its buffer cannot be had. Either failure, and a
// temporary folder that cannot be made, leaves the caller's record as it
// was and no file open.
bool FailLargeAllocations(size_t size) { return size >= 150000; }

TEST(MailDecodeTest, FailuresLeaveTheRecordAndNoFile) {
  InstallHostHooks();
  const std::string text = LargeAttachmentsMessage();
  const int open_before = OpenTempFiles();
  // A record with values that the message does not contain, so that any change made by a failed
  // decoding can be seen.
  auto old_record = [] {
    MimeMessageRecord mail;
    mail.subject = BmStr::FromText("old");
    mail.attachments.emplace_back().name = BmStr::FromText("kept.bin");
    return mail;
  };
  // An ASSERT in here leaves only the lambda; the test itself goes on.
  auto expect_old = [&](const MimeMessageRecord& mail) {
    EXPECT_EQ(TextOf(mail.subject), "old");
    ASSERT_EQ(mail.attachments.size(), 1u);
    EXPECT_EQ(TextOf(mail.attachments[0].name), "kept.bin");
    EXPECT_EQ(OpenTempFiles(), open_before);
  };

  MimeMessageRecord mail = old_record();
  // Refuses requests of 150000 bytes or more. big.bin has 300000, so status 0 shows that it was
  // decoded without one buffer of its size.
  SetAllocFaultInjector(&FailLargeAllocations);
  int status = DecodeMailMessageBytes(text.data(), text.size(), true, &mail);
  // Taken off before the checks, so that only the decoder runs short of memory.
  SetAllocFaultInjector(nullptr);
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(TextOf(mail.attachments[0].content) == BinaryBytes(300000, 0));
  EXPECT_EQ(TextOf(mail.subject), "files");

  // The first attachment goes to a file, the 7bit one (about 180 KB) to
  // memory, which fails.
  mail = old_record();
  SetAllocFaultInjector(&FailLargeAllocations);
  // 300000 bytes pass the threshold of 250000 and go to the file. The 183,890 of plain.txt do not,
  // and their buffer is refused. The file is thus already open when the failure comes and has to
  // be closed again.
  status = DecodeMailMessageBytes(text.data(), text.size(), true, &mail, 250000);
  SetAllocFaultInjector(nullptr);
  EXPECT_EQ(status, 5);
  expect_old(mail);

  // A temporary folder that cannot be made: TMPDIR names a plain file.
  TempDir dir;
  std::string not_a_folder = dir.WriteFile("plain-file", "x");
  const char* saved = getenv("TMPDIR");
  // The value is copied because the setenv below may invalidate the pointer that getenv returned.
  std::string saved_value = saved != nullptr ? saved : "";
  // No folder can be created below a plain file, whoever runs the test.
  setenv("TMPDIR", (not_a_folder + "/sub").c_str(), 1);
  // mail still holds the old record, because the failed call before left it alone. This call
  // passes no threshold, and at the default the large attachments need the temporary folder.
  status = DecodeMailMessageBytes(text.data(), text.size(), true, &mail);
  // An unset TMPDIR is unset again and not left empty, and this happens before the checks.
  if (saved != nullptr) {
    setenv("TMPDIR", saved_value.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  EXPECT_NE(status, 0);
  expect_old(mail);
}

TEST(MailDecodeTest, TextBodyCharsets) {
  const std::string koi8_body =
      "Content-Type: text/plain; charset=koi8-r\r\n\r\n\xF5\xD7\xC1\xD6\xC1\xC5\xCD\xD9\xCA";
  const std::string no_charset = "Content-Type: text/plain\r\n\r\n\xF0\xD2\xC9";
  // UTF-8 mode: converted, from koi8-r when the part names no charset.
  TempDir dir;
  // The expected text comes from the iconv program, so the decoder is not measured against its own
  // tables.
  auto iconv = [&](const std::string& bytes) {
    return RunCommand("iconv -f koi8-r -t utf-8 " + ShellQuote(dir.WriteFile("in", bytes)) +
                      "; echo");
  };
  EXPECT_EQ(TextOf(Decode(no_charset, false).body), iconv("\xF0\xD2\xC9"));
  EXPECT_EQ(TextOf(Decode(koi8_body, false).body), iconv("\xF5\xD7\xC1\xD6\xC1\xC5\xCD\xD9\xCA"));

  // windows-1251 with the Russian language: a body holding a common stem
  // keeps its bytes whatever its header says.
  SetProcessCodePage(1251);
  Language saved = ProcessLanguage;
  ProcessLanguage = Language::kDefault;
  // The bytes are windows-1251 although the header says koi8-r. Converting them as the header asks
  // would garble the word.
  const std::string cp1251_body =
      "Content-Type: text/plain; charset=koi8-r\r\n\r\n\xF3\xE2\xE0\xE6\xE0\xE5\xEC\xFB\xE9";
  EXPECT_EQ(TextOf(Decode(cp1251_body, false).body), "\xF3\xE2\xE0\xE6\xE0\xE5\xEC\xFB\xE9");
  ProcessLanguage = Language::kEnglish;
  // With English as the language the koi8-r body comes back byte for byte, so nothing is converted
  // to the code page here.
  EXPECT_EQ(TextOf(Decode(koi8_body, false).body), "\xF5\xD7\xC1\xD6\xC1\xC5\xCD\xD9\xCA");
  ProcessLanguage = saved;
  SetProcessCodePage(65001);

  ClearThreadError();
  // An unknown charset does not fail the message: Decode still expects status 0 and the bytes are
  // kept, but an error text is raised.
  MimeMessageRecord mail = Decode("Content-Type: text/plain; charset=x-y\r\n\r\nab", false);
  EXPECT_EQ(TextOf(mail.body), "ab");
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Unknown charset: x-y");
}

TEST(MailDecodeTest, SenderAddresses) {
  // Without angle brackets the whole value is taken as the address, even "a@x, b@y" with its
  // comma. An empty value is no error, while a ">" without its "<" is.
  struct Case {
    const char* value;
    int status;
    const char* name;
    const char* address;
  } cases[] = {
      {"\"Ann Lee\" <ann@x.org>", 0, "Ann Lee", "ann@x.org"},
      {"  =?utf-8?Q?B=C3=B6?=   <b@x>", 0, "B\xC3\xB6", "b@x"},
      {"ann@x.org", 0, "", "ann@x.org"},
      {"a@x, b@y", 0, "", "a@x, b@y"},
      {"broken>", 13, "", ""},
      {"", 0, "", ""},
  };
  for (const Case& c : cases) {
    BmStr name, address;
    EXPECT_EQ(ParseMailAddress(c.value, &name, &address), c.status) << c.value;
    // On failure the name and the address are not looked at.
    if (c.status != 0) continue;
    EXPECT_EQ(TextOf(name), c.name);
    EXPECT_EQ(TextOf(address), c.address);
  }
  // The sender that gives 13 above does not fail a whole message: name and address stay empty, and
  // the subject and body are still decoded.
  MimeMessageRecord mail = Decode("From: broken>\r\nSubject: =?koi8-r?B?8NLJ?=\r\n\r\nx", false);
  EXPECT_TRUE(mail.senderAddress.IsEmpty());
  EXPECT_TRUE(mail.senderName.IsEmpty());
  EXPECT_EQ(TextOf(mail.subject), "\xD0\x9F\xD1\x80\xD0\xB8");
  EXPECT_EQ(TextOf(mail.body), "x");  // no Content-Type: text/plain
  EXPECT_TRUE(mail.attachments.empty());
}

TEST(MailDecodeTest, TheSampleMessage) {
  std::ifstream in(std::string(getenv("TARVO_FIXTURES")) + "/app/multipart_mail.eml",
                   std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  BmBlock block;
  // Goes in through the BmBlock form of the decoder. The text is handed over as a C string, so the
  // sample must not contain a zero byte.
  block.AssignStr(BmStr::FromText(bytes.str().c_str()));
  MimeMessageRecord mail;
  ASSERT_EQ(DecodeMailMessage(block, true, &mail), 0);
  EXPECT_EQ(mail.date.year, 2026);
  EXPECT_EQ(mail.date.day, 7);
  EXPECT_EQ(TextOf(mail.senderName), "Ann Lee");
  EXPECT_EQ(TextOf(mail.subject), "Quarterly report");
  // With keep_html true both forms are filled, the body from the text part and htmlBody from the
  // HTML.
  EXPECT_EQ(TextOf(mail.body), "The report is attached.");
  EXPECT_NE(TextOf(mail.htmlBody).find("<p>The report is <b>attached</b>.</p>"), std::string::npos);
  ASSERT_EQ(mail.attachments.size(), 1u);
  EXPECT_EQ(TextOf(mail.attachments[0].name), "q4.csv");
  EXPECT_EQ(TextOf(mail.attachments[0].content), "region,total\nnorth,12\n");
}

}  // namespace
