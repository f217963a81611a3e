// The real program decodes messages written by python3's email package
// through MimeMessage().Load and MailMessageFromMimeStr: a folded subject
// keeps its blank, an encoded subject folded mid-word gains none, a
// multipart without its close delimiter keeps its last part, and an
// alternative holding a related part brings its HTML and inline image.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "mail_program_folder.h"
#include "net/net_test_peer.h"
#include "support/command_peer.h"
#include "support/temp_dir.h"

namespace corpusprogram {
namespace {

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string WithoutLineEnds(std::string text, bool drop_lf) {
  std::erase(text, '\r');
  if (drop_lf) std::erase(text, '\n');
  return text;
}

TEST(MailCorpusProgramTest, PagesKeepFoldedTextLastPartsAndNestedHtml) {
  const char* bin = getenv("TARVO_BIN");
  const char* fixtures = getenv("TARVO_FIXTURES");
  ASSERT_NE(bin, nullptr);
  ASSERT_NE(fixtures, nullptr);
  TempDir dir;
  std::filesystem::path corpus = dir.path() / "corpus";
  std::filesystem::create_directories(corpus);
  RunCommand("python3 " + ShellQuote(std::string(fixtures) + "/mail/write_corpus.py") + " " +
             ShellQuote(corpus.string()));
  ASSERT_TRUE(std::filesystem::exists(corpus / "6.eml"));
  PrepareMailProgramFolder(dir, fixtures);
  // Each item as "~~name~~value"; the values may hold line ends.
  dir.WriteFile(
      "web/corpus.htm",
      "<% function eml(n) { return LoadFileText('" + corpus.string() +
          "/' + n + '.eml'); }\n"
          "function loaded(n) { var m = MimeMessage(); m.Load(eml(n)); return m; }\n"
          "var b = MailMessageFromMimeStr(eml(5)); var c = MailMessageFromMimeStr(eml(6)); %>"
          "~~folded~~<%= loaded(3).Subject %>~~encoded~~<%= loaded(4).Subject %>"
          "~~cut_body~~<%= loaded(5).BodyText %>~~cut_doc_body~~<%= b.body %>"
          "~~cut_atts~~<%= b.attachments.ChildNum %>|<%= b.attachments.Child(0).name %>|"
          "<%= b.attachments.Child(0).data %>"
          "~~nested_body~~<%= c.body %>~~nested_atts~~<%= c.attachments.ChildNum %>"
          "~~nested_html~~<%= c.html_body %>~~end~~");
  uint16_t port = nettest::FreePort();
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  std::string ini = WriteMailProgramSettings(dir, "mailcorpus", port);
  // The first answer may take long on a busy machine: up to two minutes.
  std::string script = std::string(bin) + "/tarvo -ini=" + ShellQuote(ini) + " /u >" +
                       ShellQuote((dir.path() / "out").string()) + " 2>&1 & pid=$!; " +
                       "for i in $(seq 2400); do curl -s -o /dev/null " + base +
                       "/ && break; sleep 0.05; done; curl -s " + base +
                       "/corpus.htm; echo; kill -TERM $pid; wait $pid; echo rc=$?";
  std::string out = RunCommand(script);
  ASSERT_NE(out.find("~~end~~\nrc=0"), std::string::npos) << out << dir.ReadFile("out");
  std::map<std::string, std::string> items;
  for (size_t at = out.find("~~"); at != std::string::npos;) {
    size_t name_end = out.find("~~", at + 2);
    if (name_end == std::string::npos) break;
    size_t next = out.find("~~", name_end + 2);
    std::string name = out.substr(at + 2, name_end - at - 2);
    items[name] = out.substr(name_end + 2, next == std::string::npos ? 0 : next - name_end - 2);
    at = next;
  }
  // (a) Unfolding removes only the line break; blanks between encoded words go.
  EXPECT_EQ(items["folded"], "Sales in the southern region");
  EXPECT_EQ(items["folded"], ReadAll(corpus / "3.subject"));
  EXPECT_EQ(items["encoded"], ReadAll(corpus / "4.subject"));
  // (b) The part cut short by the missing close delimiter is kept.
  EXPECT_EQ(WithoutLineEnds(items["cut_body"], false), ReadAll(corpus / "5.body"));
  EXPECT_EQ(WithoutLineEnds(items["cut_doc_body"], false), ReadAll(corpus / "5.body"));
  EXPECT_EQ(items["cut_atts"], "1|last.bin|last part bytes");
  // (c) The related part inside the alternative: its HTML and its image.
  EXPECT_EQ(WithoutLineEnds(items["nested_body"], false), ReadAll(corpus / "6.body"));
  EXPECT_EQ(items["nested_atts"], "0");
  std::string html = WithoutLineEnds(items["nested_html"], true);
  std::string image = WithoutLineEnds(ReadAll(corpus / "6.inline"), true);
  ASSERT_FALSE(image.empty());
  EXPECT_NE(html.find("data=\"" + image + "\""), std::string::npos) << html;
  EXPECT_EQ(html.find("cid:img2@x"), std::string::npos) << html;
}

}  // namespace
}  // namespace corpusprogram
