// Messages written by python3's email package decode to what python3 reads
// from them: subjects, plain bodies, attachment names and bytes, inline
// images.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/base64.h"
#include "mail/mail_decode.h"
#include "support/command_peer.h"
#include "mail/mime_body_text.h"
#include "support/variant_values.h"

namespace {

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string WithoutCr(std::string text) {
  std::erase(text, '\r');
  return text;
}

TEST(MailCorpusTest, PythonWrittenMessagesDecodeAsPythonReadsThem) {
  TempDir dir;
  std::string script = std::string(getenv("TARVO_FIXTURES")) + "/mail/write_corpus.py";
  RunCommand("python3 " + ShellQuote(script) + " " + ShellQuote(dir.path().string()));
  int messages = 0;
  for (int n = 0; std::filesystem::exists(dir.path() / (std::to_string(n) + ".eml")); ++n) {
    SCOPED_TRACE(n);
    ++messages;
    std::string base = (dir.path() / std::to_string(n)).string();
    std::string eml = ReadAll(base + ".eml");
    MimeMessageRecord mail;
    ASSERT_EQ(DecodeMailMessageBytes(eml.data(), eml.size(), true, &mail), 0);
    EXPECT_EQ(TextOf(mail.subject), ReadAll(base + ".subject"));
    if (std::filesystem::exists(base + ".body")) {
      // Carriage returns are dropped from the decoded body only, so the .body files must hold
      // plain line feeds.
      EXPECT_EQ(WithoutCr(TextOf(mail.body)), ReadAll(base + ".body"));
    }
    std::istringstream atts(ReadAll(base + ".atts"));
    size_t index = 0;
    // A line is the attachment's name, a tab and its bytes in Base64, in the order of the
    // attachments.
    for (std::string line; std::getline(atts, line); ++index) {
      // Must stop the test, since the lines below index the vector.
      ASSERT_LT(index, mail.attachments.size());
      size_t tab = line.find('\t');
      EXPECT_EQ(TextOf(mail.attachments[index].name), line.substr(0, tab));
      std::string content = TextOf(mail.attachments[index].content);
      EXPECT_EQ(TextOf(EncodeBase64(content.data(), content.size())), line.substr(tab + 1));
    }
    // index now equals the number of lines, so this catches attachments the decoder made beyond
    // those listed.
    EXPECT_EQ(index, mail.attachments.size());
    std::istringstream inline_images(ReadAll(base + ".inline"));
    std::string html = WithoutCr(TextOf(mail.htmlBody));
    // Base64 in the HTML may be broken into lines, while an image in .inline is one line.
    std::erase(html, '\n');
    for (std::string image; std::getline(inline_images, image);) {
      EXPECT_NE(html.find("data=\"" + image + "\""), std::string::npos) << html;
    }
  }
  // The loop ends at the first missing number. Without this count a script that wrote nothing
  // would let the test pass with no message checked.
  EXPECT_EQ(messages, 9);
}

}  // namespace
