// The program end to end: a page script registers a block-file catalog
// written here and runs, through the application's XQuery, a FLWOR over
// it whose where reads a nested record's field and whose return calls a
// METHOD of the record form; that FLWOR is not bound to the catalog, reads
// it record by record and announces that in the log. A range on the
// indexed name bound to the catalog gives the records the index picks,
// holding the asked field only. A bare
// name that is no catalog is an open code-library document.
#include <filesystem>
#include <string>

#include "xq_catalog_fixture.h"
#include "xq_program_support.h"

namespace {

namespace fs = std::filesystem;

constexpr char kPeopleForm[] =
    "<QARSO-FORM CATALOG=\"1\"><METHOD NAME=\"MatchDoc\" EXPR=\"false\"/><people>"
    "<person MULTIPLE=\"1\"><METHOD NAME=\"OnBuild\" EXPR=\"1\"/>"
    "<id TYPE=\"integer\"/><name TYPE=\"string\" INDEXED=\"1\"/>"
    "<address><city TYPE=\"string\"/></address>"
    "<METHOD NAME=\"Greeting\" EXPR=\"return word + ', ' + this.name + ' of ' + "
    "this.address.city;\"><PARAM NAME=\"word\" TYPE=\"string\"/></METHOD>"
    "</person></people></QARSO-FORM>";

class XqCatalogProgramTest : public XqCatalogTest {
 protected:
  const char* FormText() const override { return kPeopleForm; }
  void SetUp() override {
    XqCatalogTest::SetUp();
    // The header names the form by the URL the program will load it from.
    storage_->Release();
    fs::remove(path_);
    storage_ = NewStorage(form_);
    ASSERT_OK(storage_->form_url.Parse("x-local://data/people.xmd", BmUrl::Empty()));
    ASSERT_OK(storage_->CreateNewFile());
  }

  void Put(int64_t id, const char* name, const char* city) {
    XmElem* record = NewRecord(id);
    Set(record, "name", StrValue(name));
    Set(Child(record, "address"), "city", StrValue(city));
    ASSERT_OK(storage_->ProcessRecord(record, false));
  }
};

TEST_F(XqCatalogProgramTest, ScriptQueriesACatalogThroughTheApplication) {
  Put(1, "Ann", "Oslo");
  Put(2, "Bob", "Rome");
  Put(3, "Cid", "Oslo");
  // The file as the program will find it, flushed and closed.
  ASSERT_OK(storage_->FlushAll());
  ASSERT_OK(storage_->EmptyBlockJournal());
  ASSERT_OK(storage_->TruncateTransactionLog());
  storage_->Release();
  storage_ = nullptr;
  fs::create_directories(dir_.path() / "data" / "catalogs");
  fs::create_directories(dir_.path() / "web");
  fs::create_directories(dir_.path() / "logs");
  // The catalog file and the journals beside it, under the catalog's name.
  const fs::path stem = fs::path(path_).stem();
  for (const fs::directory_entry& entry : fs::directory_iterator(dir_.path())) {
    if (entry.path().stem() != stem) continue;
    fs::copy_file(entry.path(), dir_.path() / "data" / "catalogs" /
                                    ("people" + entry.path().extension().string()));
  }
  dir_.WriteFile("data/people.xmd", kPeopleForm);
  dir_.WriteFile(
      "web/people.htm",
      "<% RegisterCatalog('x-local://data/catalogs/people.xdb', 'x-local://data/people.xmd');"
      "var r = XQuery(\"for $p in people where $p/address/city = 'Oslo' "
      "order by $p/name descending return $p/Greeting('Hello')\");"
      "var out = ''; for (var i = 0; i < r.length; i++) out += r[i] + '|';"
      "var n = XQuery(\"for $p in people where $p/name > 'Ann' and $p/name < 'Dan' "
      "order by $p/name descending return $p/Fields('name')\");"
      "var q; for (q in n) { out += q.name + '/'; }"
      "RegisterSharedDoc('x-local://data/lib.xml');"
      "var l = XQuery(\"(lib//p, count(lib/sec/p/parent::/parent::))\");"
      "var lib = ''; for (var j = 0; j < l.length; j++) lib += l[j] + '|'; %>"
      "<p><%= out %></p><p><%= lib %></p>");
  dir_.WriteFile("data/lib.xmd",
                 "<QARSO-FORM><lib><sec MULTIPLE=\"1\"><p TYPE=\"string\"/></sec></lib></QARSO-FORM>");
  dir_.WriteFile("data/lib.xml",
                 "<lib QARSO-FORM=\"x-local://data/lib.xmd\"><sec><p>a</p></sec><sec><p>b</p></sec>"
                 "</lib>");
  const std::string settings = "DB-DIR: data " + (dir_.path() / "data").string() +
                               "\nDESIGN-DB: data\nDEFAULT-DATABASE: data\n";
  EXPECT_EQ(xqprogram::ServePage(dir_, settings, "people.htm"),
            "<p>Hello, Cid of Oslo|Hello, Ann of Oslo|Cid/Bob/</p><p>a|b|2|</p> rc=0")
      << dir_.ReadFile("out");
  // The console log: the program's output and its log folder.
  const std::string logs = dir_.ReadFile("out") + RunCommand("cat " + ShellQuote((dir_.path() / "logs").string()) + "/*.log");
  EXPECT_NE(logs.find("WARNING: XQuery cannot be optimized: for $p in people"),
            std::string::npos)
      << logs;
}

constexpr char kNodesForm[] =
    "<QARSO-FORM CATALOG=\"1\" HIER=\"1\" PARENT-ID-ELEM=\"parent\">"
    "<METHOD NAME=\"MatchDoc\" EXPR=\"false\"/><nodes>"
    "<node MULTIPLE=\"1\"><METHOD NAME=\"OnBuild\" EXPR=\"1\"/>"
    "<id TYPE=\"integer\" INDEXED=\"1\"/><parent TYPE=\"integer\" INDEXED=\"1\"/>"
    "<name TYPE=\"string\"/><__hcc TYPE=\"bool\"/><__hlevel TYPE=\"integer\"/>"
    "</node></nodes></QARSO-FORM>";

class XqTreeProgramTest : public XqCatalogTest {
 protected:
  const char* FormText() const override { return kNodesForm; }
  void SetUp() override {
    XqCatalogTest::SetUp();
    storage_->Release();
    fs::remove(path_);
    storage_ = NewStorage(form_);
    ASSERT_OK(storage_->form_url.Parse("x-local://data/nodes.xmd", BmUrl::Empty()));
    ASSERT_OK(storage_->CreateNewFile());
  }
  void Node(int64_t id, int64_t parent, const char* name, bool children) {
    XmElem* record = NewRecord(id);
    if (parent != 0) Set(record, "parent", IntValue(parent));
    Set(record, "name", StrValue(name));
    Set(record, "__hcc", BoolValue(children));
    ASSERT_OK(storage_->ProcessRecord(record, false));
  }
};

// A tree query and a join over the catalog itself, run by a page script
// through the application's XQuery.
TEST_F(XqTreeProgramTest, ScriptWalksATreeAndAJoin) {
  Node(1, 0, "top", true);
  Node(2, 1, "mid", true);
  Node(3, 2, "leaf", false);
  Node(4, 1, "other", false);
  Node(5, 0, "lone", false);
  ASSERT_OK(storage_->FlushAll());
  ASSERT_OK(storage_->EmptyBlockJournal());
  ASSERT_OK(storage_->TruncateTransactionLog());
  storage_->Release();
  storage_ = nullptr;
  fs::create_directories(dir_.path() / "data" / "catalogs");
  fs::create_directories(dir_.path() / "web");
  fs::create_directories(dir_.path() / "logs");
  const fs::path stem = fs::path(path_).stem();
  for (const fs::directory_entry& entry : fs::directory_iterator(dir_.path())) {
    if (entry.path().stem() != stem) continue;
    fs::copy_file(entry.path(), dir_.path() / "data" / "catalogs" /
                                    ("nodes" + entry.path().extension().string()));
  }
  dir_.WriteFile("data/nodes.xmd", kNodesForm);
  dir_.WriteFile(
      "web/tree.htm",
      "<% RegisterCatalog('x-local://data/catalogs/nodes.xdb', 'x-local://data/nodes.xmd');"
      "var t = XQuery(\"for $x in nodes order by $x/Hier(), $x/name return $x\");"
      "var out = ''; var q; for (q in t) out += q.name + q.__hlevel + ' ';"
      "var j = XQuery(\"for $x in nodes where some $y in nodes satisfies "
      "($y/parent = $x/id and $y/name != 'mid') return $x\");"
      "var js = ''; for (q in j) js += q.name + ' '; %>"
      "<p><%= out %></p><p><%= js %></p>");
  const std::string settings = "DB-DIR: data " + (dir_.path() / "data").string() +
                               "\nDESIGN-DB: data\nDEFAULT-DATABASE: data\n";
  EXPECT_EQ(xqprogram::ServePage(dir_, settings, "tree.htm"),
            "<p>lone0 top0 mid1 leaf2 other1 </p><p>top mid </p> rc=0")
      << dir_.ReadFile("out");
}

}  // namespace
