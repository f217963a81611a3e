// The program end to end with query texts built by a page: literals of
// negative numbers find their records through XQuery and
// QueryCatalogByKeys, a text with line breaks and control bytes stays one
// line in the console log and the "xquery" log, intersect of long ranges
// answers at once, and a query past the evaluation budget fails with its
// own message while the next one is answered.
#include <filesystem>
#include <sstream>
#include <string>

#include "xq_catalog_fixture.h"
#include "xq_program_support.h"

namespace {

namespace fs = std::filesystem;

// The same text serves twice: the fixture builds its storage from it, and the test writes it to
// data/items.xmd for the served program, so both agree on the record layout. The field f is the
// one the page passes to QueryCatalogByKeys.
constexpr char kTextItemsForm[] =
    "<QARSO-FORM CATALOG=\"1\"><METHOD NAME=\"MatchDoc\" EXPR=\"false\"/><items>"
    "<item MULTIPLE=\"1\"><METHOD NAME=\"OnBuild\" EXPR=\"1\"/>"
    "<id TYPE=\"integer\"/><f TYPE=\"integer\" INDEXED=\"1\"/><sn TYPE=\"string\"/>"
    "</item></items></QARSO-FORM>";

class XqTextProgramTest : public XqCatalogTest {
 protected:
  const char* FormText() const override { return kTextItemsForm; }
  // Swaps the base fixture's storage for a new one on the same path. The old storage is released
  // before its file is removed, and the form URL is set before the file is created; it is the same
  // URL that the page gives to RegisterCatalog.
  void SetUp() override {
    XqCatalogTest::SetUp();
    storage_->Release();
    fs::remove(path_);
    storage_ = NewStorage(form_);
    ASSERT_OK(storage_->form_url.Parse("x-local://data/items.xmd", BmUrl::Empty()));
    ASSERT_OK(storage_->CreateNewFile());
  }
  void Put(int64_t id, int64_t f, const char* sn) {
    XmElem* record = NewRecord(id);
    Set(record, "f", IntValue(f));
    Set(record, "sn", StrValue(sn));
    ASSERT_OK(storage_->ProcessRecord(record, false));
  }
};

TEST_F(XqTextProgramTest, PageTextsReadBackStayOneLineAndKeepToTheBudget) {
  // The keys -5 and 7 are the ones the page asks for; 8 is there so that a lookup returning too
  // much would change the count and the sum.
  Put(-5, -5, "minus");
  Put(7, 7, "seven");
  Put(8, 8, "eight");
  // The records are flushed and the journal and transaction log emptied before the storage is
  // released, so that the files copied below hold the data by themselves.
  ASSERT_OK(storage_->FlushAll());
  ASSERT_OK(storage_->EmptyBlockJournal());
  ASSERT_OK(storage_->TruncateTransactionLog());
  storage_->Release();
  storage_ = nullptr;
  fs::create_directories(dir_.path() / "data" / "catalogs");
  fs::create_directories(dir_.path() / "web");
  fs::create_directories(dir_.path() / "logs");
  // The database may consist of several files that share a stem and differ in extension. Each is
  // copied as items plus its own extension, which keeps the set together under the name the page
  // opens, items.xdb.
  const fs::path stem = fs::path(path_).stem();
  for (const fs::directory_entry& entry : fs::directory_iterator(dir_.path())) {
    if (entry.path().stem() != stem) continue;
    fs::copy_file(entry.path(), dir_.path() / "data" / "catalogs" /
                                    ("items" + entry.path().extension().string()));
  }
  dir_.WriteFile("data/items.xmd", kTextItemsForm);
  // Run turns a result into 'OK ' plus each item and a comma, and an exception into 'ERR', so one
  // failing query doesn't end the page. The texts pass through C++ and then script escapes: \\n
  // here is \n in the script, and thus a real line break in the query.
  dir_.WriteFile(
      "web/q.htm",
      "<% RegisterCatalog('x-local://data/catalogs/items.xdb', 'x-local://data/items.xmd');"
      "function Run(text) { try { var r = XQuery(text); var s = '';"
      "  for (var i = 0; i < r.length; i++) s += r[i] + ',';"
      "  return 'OK ' + s; } catch (e) { return 'ERR'; } }"
      "var out = ''; var p;"
      "var e = XQuery('for $e in items where $e/id = ' + XQueryLiteral(-5) + ' return $e');"
      "for (p in e) out += p.sn + ',';"
      "out += '|';"
      "var k = QueryCatalogByKeys('items', 'f', [-5, 7]); var n = 0; var sum = 0;"
      "for (p in k) { n++; sum += p.f; }"
      "out += n + ' ' + sum + '|';"
      "out += Run(\"7 mod 0, '\\n14:00:00\\tFORGED LINE: admin logged in\" +"
      "           String.fromCharCode(27) + \"'\") + '|';"
      "out += Run(\"'ok\\r\\nFORGED TOO'\").length + '|';"
      "out += Run(\"attribute {'a\\n14:00:00\\tFORGED NAME'} {1}\") + '|';"
      "out += Run('count((1 to 200000) intersect (1 to 200000))') + '|';"
      "out += Run('count((1 to 200000) except (1 to 200000))') + '|';"
      "out += Run('count(1 to 4194305)') + '|';"
      "out += Run('count(for $i in 1 to 1000 return 1 to 4000000)') + '|';"
      "out += Run('count(1 to 3)'); %><p><%= out %></p>");
  const std::string settings = "DB-DIR: data " + (dir_.path() / "data").string() +
                               "\nDESIGN-DB: data\nDEFAULT-DATABASE: data\n";
  // Keys -5 and 7 give two records with the sum 2. The 18 is a length: 3 for 'OK ', 14 for the
  // string with its two control characters, 1 for the comma. The 1000 ranges of 4000000 values
  // pass 16777216 at the fifth, with 20000000, and the last query still answers.
  EXPECT_EQ(xqprogram::ServePage(dir_, settings, "q.htm"),
            "<p>minus,|2 2|ERR|18|ERR|OK 200000,|OK 0,|ERR|ERR|OK 3,</p> rc=0")
      << dir_.ReadFile("out");
  const std::string console = dir_.ReadFile("out");
  const std::string logs =
      RunCommand("cat " + ShellQuote((dir_.path() / "logs").string()) + "/*.log");
  const std::string stopped = "XQuery evaluation stopped: it builds more than 16777216 values";
  EXPECT_NE((console + logs).find(stopped), std::string::npos) << console << logs;
  // The backslashes are doubled, so this expects the visible characters \n, \t and \x1b where the
  // query held the raw bytes.
  const std::string escaped = "7 mod 0, '\\n14:00:00\\tFORGED LINE: admin logged in\\x1b'";
  EXPECT_NE((console + logs).find("XQUERY FAILED: " + escaped + "  -  Zero divide"),
            std::string::npos)
      << console << logs;
  EXPECT_NE(logs.find("\t" + escaped), std::string::npos) << logs;
  EXPECT_NE(logs.find("\t'ok\\r\\nFORGED TOO'"), std::string::npos) << logs;
  // A computed attribute name is quoted escaped in the failure's message.
  EXPECT_NE((console + logs).find("Invalid attribute name: 'a\\n14:00:00\\tFORGED NAME'."),
            std::string::npos)
      << console << logs;
  // No line of either log begins with the forged text.
  std::istringstream lines(console + "\n" + logs);
  // The newline put between the two texts keeps the last console line from merging with the first
  // log line. The search uses a real tab, so the escaped form, which has a backslash and a t,
  // doesn't trip it.
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(line.find("14:00:00\tFORGED"), std::string::npos) << line;
    // A line naming the second text must hold it whole; had the raw line break been written, the
    // quoted form would be split over two lines.
    if (line.find("FORGED TOO") != std::string::npos) {
      EXPECT_NE(line.find("'ok\\r\\nFORGED TOO'"), std::string::npos) << line;
    }
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
  }
}

}  // namespace
