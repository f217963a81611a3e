// The program itself: a page of `tarvo` parses a CV posted to it and
// answers the resume XML, in a UTF-8 and in a windows-1251 process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "net/net_test_peer.h"
#include "resume_mode.h"
#include "support/command_peer.h"
#include "support/temp_dir.h"

namespace {

const char kPage[] =
    "<% var file = Request.Form.GetOptProperty('file'); var p = ContentParser();\n"
    "if (Request.Form.GetOptProperty('html')) p.LoadHtml(file); else p.LoadPlainText(file);\n"
    "p.ParseResume(); Response.ContentType = 'text/xml'; Response.Write(p.RespXml); %>";

// The script functions over the same phone pass.
const char kPhonesPage[] =
    "<% var a = ParsePhones('(495) 123-45-67 #12'); var o = a[0];\n"
    "var u = UnifyPhones('+7 495 123-45-67; (916) 1234567'); var text = '';\n"
    "for (var i = 0; i < u.length; i++) text += '[' + u[i] + ']';\n"
    "Response.Write(a.length + '|' + o.CountryCode + '|' + o.RegionCode + '|' + o.MainPart + '|' +\n"
    "  o.Extension + '|' + text + '|' + UnifyPhones('').length); %>";

// Starts the program on its own settings, posts each CV (a file name under
// the fixtures or an absolute one, with html=1 for an HTML one) into its own output file, then
// stops it; the shell's last line is the exit status.
std::string PostToProgram(TempDir* dir, const std::string& name, const std::string& charset,
                          const std::vector<std::pair<std::string, bool>>& cvs) {
  const std::string bin = getenv("TARVO_BIN");
  const std::filesystem::path fixtures = std::filesystem::path(getenv("TARVO_FIXTURES")) / "resume";
  const std::filesystem::path root = dir->path() / name;
  std::filesystem::create_directories(root / "web");
  dir->WriteFile(name + "/web/parse.htm", kPage);
  dir->WriteFile(name + "/web/phones.htm", kPhonesPage);
  const uint16_t port = nettest::FreePort();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const std::string ini = dir->WriteFile(
      name + "/Tarvo.ini", "APP-ID: cv\nPORT: " + std::to_string(port) +
                               "\nWEB-DIR: " + (root / "web").string() +
                               "\nLOG-DIR: " + (root / "logs").string() + "\n" + charset);
  // The first answer may take long on a busy machine: up to two minutes.
  std::string script = bin + "/tarvo -ini=" + ShellQuote(ini) + " /u >" +
                       ShellQuote((root / "out").string()) + " 2>&1 & pid=$!; " +
                       "for i in $(seq 2400); do curl -s -o /dev/null " + base +
                       "/ && break; sleep 0.05; done; ";
  for (const auto& [file, html] : cvs) {
    script +=
        "curl -s -F " + ShellQuote("file=@" + (fixtures / file).string()) +
        (html ? " -F html=1 " : " ") + base + "/parse.htm >" +
        ShellQuote((root / (std::filesystem::path(file).filename().string() + ".xml")).string()) +
        "; ";
  }
  script += "curl -s " + base + "/phones.htm >" + ShellQuote((root / "phones.txt").string()) + "; ";
  script += "kill -TERM $pid; wait $pid; echo rc=$?";
  return RunCommand(script);
}

TEST(ResumeProgramTest, PagesAnswerTheSameXmlInEitherCodePage) {
  if (!CurrentResumeMode().cyrillic || !CurrentResumeMode().utf8) GTEST_SKIP() << "run once";
  ASSERT_NE(getenv("TARVO_BIN"), nullptr);
  ASSERT_NE(getenv("TARVO_FIXTURES"), nullptr);
  TempDir dir;
  EXPECT_EQ("rc=0", PostToProgram(&dir, "utf8", "",
                                  {{"cv_ru.txt", false},  {"cv_uk.txt", false},  {"cv_pl.txt", false},
                                   {"cv_en.txt", false},  {"cv_kz.txt", false},  {"cv_et.txt", false},
                                   {"cv_ru.htm", true},   {"cv_uk.htm", true},   {"cv_pl.htm", true},
                                   {"cv_en.htm", true},   {"cv_kz.htm", true},   {"cv_et.htm", true},
                                   {"cv_table.htm", true}}))
      << dir.ReadFile("utf8/out");
  EXPECT_EQ("rc=0", PostToProgram(&dir, "cp1251", "CHARSET: windows-1251\n",
                                  {{"cv_ru_1251.txt", false}, {"cv_uk_1251.txt", false}}))
      << dir.ReadFile("cp1251/out");
  EXPECT_EQ("1||495|123-4567|12|[+7 (495) 123-4567][(916) 123-4567]|0",
            dir.ReadFile("utf8/phones.txt"));
  const std::string utf8 = dir.ReadFile("utf8/cv_ru.txt.xml");
  EXPECT_NE(std::string::npos, utf8.find("<resume_rating>7</resume_rating>")) << utf8;
  const std::string folder = dir.path().string();
  for (const char* cv : {"ru", "uk"}) {
    const std::string name = cv;
    EXPECT_EQ("", RunCommand("cd " + ShellQuote(folder) +
                             " && iconv -f WINDOWS-1251 -t UTF-8 cp1251/cv_" + name +
                             "_1251.txt.xml | cmp - utf8/cv_" + name + ".txt.xml 2>&1"));
  }
  EXPECT_NE(std::string::npos,
            dir.ReadFile("utf8/cv_uk.txt.xml").find("<resume_rating>2</resume_rating>"));
  for (const char* xml : {"utf8/cv_ru.txt.xml", "utf8/cv_uk.txt.xml", "utf8/cv_pl.txt.xml",
                          "utf8/cv_en.txt.xml", "utf8/cv_table.htm.xml"}) {
    EXPECT_EQ("ok",
              RunCommand("xmllint --noout " + ShellQuote(folder + "/" + xml) + " 2>&1 && echo ok"))
        << dir.ReadFile(xml);
  }
  // "Resume", "Education", "Experience" and "Work" of the table page (the
  // Cyrillic-mode markers have no "skills"; the title is not body text) and
  // the two names found.
  const std::string table = dir.ReadFile("utf8/cv_table.htm.xml");
  EXPECT_NE(std::string::npos, table.find("<resume_rating>6</resume_rating>")) << table;
  // Each CV, as text and as a page, against its reviewed answer.
  const std::filesystem::path golden = std::filesystem::path(getenv("TARVO_FIXTURES")) / "resume" / "golden";
  for (const char* cv : {"ru", "uk", "pl", "en", "kz", "et"}) {
    for (const char* kind : {".txt", ".htm"}) {
      const std::string name = std::string("cv_") + cv + kind + ".xml";
      EXPECT_EQ("", RunCommand("cmp " + ShellQuote((golden / name).string()) + " " +
                               ShellQuote(folder + "/utf8/" + name) + " 2>&1"))
          << dir.ReadFile("utf8/" + name);
    }
  }
}

// CVs with bytes that are no UTF-8, characters XML cannot carry and
// no-break spaces: the answer is always XML, keeps the text around each bad
// byte, and reads a no-break space as a blank in either code page.
TEST(ResumeProgramTest, BadBytesAndNoBreakSpaces) {
  if (!CurrentResumeMode().cyrillic || !CurrentResumeMode().utf8) GTEST_SKIP() << "run once";
  ASSERT_NE(getenv("TARVO_BIN"), nullptr);
  ASSERT_NE(getenv("TARVO_FIXTURES"), nullptr);
  TempDir dir;
  const std::string folder = dir.path().string();
  std::filesystem::create_directories(dir.path() / "in");
  dir.WriteFile("in/bad.txt",
                "Address: Main Street \xff\xfe 5\n"
                "01.02.2003 - 04.05.2006 Acme Ltd \xef\xbf\xbe ok\n");
  dir.WriteFile("in/lone.txt",
                "Address: Oak \x80\xbf Lane 7\nE-mail: x\x85y@example.com\n"
                "01.02.2003 - 04.05.2006 Acme Ltd \xe2\x82");
  const std::string blanks =
      "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2 \xD0\x9F\xD0\xB5\xD1\x82\xD1\x80 "
      "\xD0\xA0\xD0\xBE\xD0\xBC\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xB8\xD1\x87\n"
      "\xD0\xA2\xD0\xB5\xD0\xBB\xD0\xB5\xD1\x84\xD0\xBE\xD0\xBD: +7 (495) 123-45-67\n"
      "E-mail: a.b@example.com\n"
      "01.02.2003 - 04.05.2006 Acme Ltd\n";
  std::string nbsp = blanks;
  // Every blank but the one inside the company's name.
  for (size_t at; (at = nbsp.find(' ')) != std::string::npos;) nbsp.replace(at, 1, "\xC2\xA0");
  nbsp.replace(nbsp.rfind("Acme\xC2\xA0Ltd"), 9, "Acme Ltd");
  dir.WriteFile("in/blanks.txt", blanks);
  dir.WriteFile("in/nbsp.txt", nbsp);
  const std::string fixtures = std::string(getenv("TARVO_FIXTURES")) + "/resume/";
  ASSERT_EQ("", RunCommand("cd " + ShellQuote(folder) + "/in && iconv -f UTF-8 -t WINDOWS-1251 " +
                           ShellQuote(fixtures + "cv_ru.txt") +
                           " >ru_1251.txt && iconv -f UTF-8 "
                           "-t WINDOWS-1251 nbsp.txt >nbsp_1251.txt 2>&1 || echo failed"));
  std::vector<std::pair<std::string, bool>> cvs;
  for (const char* name : {"bad.txt", "lone.txt", "ru_1251.txt", "blanks.txt", "nbsp.txt"}) {
    cvs.emplace_back(folder + "/in/" + name, false);
  }
  EXPECT_EQ("rc=0", PostToProgram(&dir, "utf8", "", cvs)) << dir.ReadFile("utf8/out");
  EXPECT_EQ("rc=0", PostToProgram(&dir, "cp1251", "CHARSET: windows-1251\n",
                                  {{folder + "/in/nbsp_1251.txt", false}}))
      << dir.ReadFile("cp1251/out");
  for (const char* xml : {"bad.txt.xml", "lone.txt.xml", "ru_1251.txt.xml", "nbsp.txt.xml"}) {
    EXPECT_EQ("ok", RunCommand("xmllint --noout " + ShellQuote(folder + "/utf8/" + xml) +
                               " 2>&1 && echo ok"))
        << dir.ReadFile(std::string("utf8/") + xml);
  }
  const std::string bad = dir.ReadFile("utf8/bad.txt.xml");
  EXPECT_NE(std::string::npos, bad.find("Main Street \xEF\xBF\xBD\xEF\xBF\xBD 5")) << bad;
  EXPECT_NE(std::string::npos, bad.find("\xEF\xBF\xBD ok</comment>")) << bad;
  // U+FFFE is one character XML cannot carry: replaced once.
  EXPECT_EQ(std::string::npos, bad.find("\xEF\xBF\xBD\xEF\xBF\xBD ok</comment>")) << bad;
  const std::string lone = dir.ReadFile("utf8/lone.txt.xml");
  EXPECT_NE(std::string::npos, lone.find("Oak \xEF\xBF\xBD\xEF\xBF\xBD Lane 7")) << lone;
  // The same CV with blanks and with no-break spaces, in either code page.
  const std::string with_blanks = dir.ReadFile("utf8/blanks.txt.xml");
  EXPECT_NE(std::string::npos, with_blanks.find("<email>a.b@example.com</email>")) << with_blanks;
  EXPECT_NE(std::string::npos, with_blanks.find("+7 (495) 123-4567</mobile_phone>")) << with_blanks;
  EXPECT_EQ(with_blanks, dir.ReadFile("utf8/nbsp.txt.xml"));
  EXPECT_EQ("", RunCommand("cd " + ShellQuote(folder) +
                           " && iconv -f WINDOWS-1251 -t UTF-8 "
                           "cp1251/nbsp_1251.txt.xml | cmp - utf8/nbsp.txt.xml 2>&1"));
}

}  // namespace
