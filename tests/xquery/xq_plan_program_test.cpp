// The program end to end, as a client that sends its own query texts: a
// page runs the request body through the application's XQuery over two
// block-file catalogs. Conditions with a literal of the other type answer
// as their unindexed twins do, an order by a text field orders alike
// whatever the plan, a correlated join answers, FLWORs of a hundred
// thousand clauses answer and the program serves on, and a catalog with a
// data block that cannot be read fails the queries that read it, naming
// the catalog and the block. Then the sample application with a tag type
// kept as single XML files: a some over its catalog inside a catalog query
// answers.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "net/net_test_peer.h"
#include "xdb/xdb_index_def.h"
#include "xdb/xdb_storage.h"
#include "xq_catalog_fixture.h"
#include "xq_program_support.h"

namespace {

namespace fs = std::filesystem;

constexpr char kItemsForm[] =
    "<QARSO-FORM CATALOG=\"1\"><METHOD NAME=\"MatchDoc\" EXPR=\"false\"/><items>"
    "<item MULTIPLE=\"1\"><METHOD NAME=\"OnBuild\" EXPR=\"1\"/><id TYPE=\"integer\"/>"
    "<code TYPE=\"integer\" INDEXED=\"1\"/><f TYPE=\"integer\" INDEXED=\"1\"/>"
    "<s TYPE=\"string\" INDEXED=\"1\"/><coden TYPE=\"integer\"/><fn TYPE=\"integer\"/>"
    "<sn TYPE=\"string\"/></item></items></QARSO-FORM>";

constexpr char kLinksForm[] =
    "<QARSO-FORM CATALOG=\"1\"><METHOD NAME=\"MatchDoc\" EXPR=\"false\"/><links>"
    "<link MULTIPLE=\"1\"><METHOD NAME=\"OnBuild\" EXPR=\"1\"/><id TYPE=\"integer\"/>"
    "<ref TYPE=\"integer\" INDEXED=\"1\"/><active TYPE=\"bool\"/></link></links></QARSO-FORM>";

const char* const kItemTexts[] = {"5", "05", "Apple", "apple", "Banana", "banana", "x y", "7"};
constexpr int kProgramItems = 400;

// The pages: "OK <count>:" and each value (r.htm: each record as id/s),
// or "ERR" and the error's message.
std::string QueryPage(const char* value) {
  return std::string(
             "<% RegisterCatalog('x-local://data/catalogs/items.xdb', 'x-local://data/items.xmd');"
             "RegisterCatalog('x-local://data/catalogs/links.xdb', 'x-local://data/links.xmd');"
             "var out = '';"
             "try { var r = XQuery(Request.Body); var n = 0, v = '', q;"
             "  for (q in r) { n++; v += ' ' + ") +
         value +
         "; }"
         "  out = 'OK ' + n + ':' + v; } catch (e) { out = 'ERR ' + e.message; } %><%= out %>";
}

class XqPlanProgramTest : public XqCatalogTest {
 protected:
  const char* FormText() const override { return kItemsForm; }
  void SetUp() override {
    XqCatalogTest::SetUp();
    storage_->Release();
    fs::remove(path_);
    storage_ = NewStorage(form_);
    ASSERT_OK(storage_->form_url.Parse("x-local://data/items.xmd", BmUrl::Empty()));
    ASSERT_OK(storage_->CreateNewFile());
    for (int id = 1; id <= kProgramItems; ++id) {
      XmElem* record = NewRecord(id);
      for (const char* name : {"code", "coden"}) Set(record, name, IntValue(500000 + id));
      for (const char* name : {"f", "fn"}) Set(record, name, IntValue(id % 50));
      for (const char* name : {"s", "sn"}) Set(record, name, StrValue(kItemTexts[id % 8]));
      ASSERT_OK(storage_->ProcessRecord(record, false));
    }
    ASSERT_OK(storage_->FlushAll());
    block_ = storage_->data_blocks[storage_->data_blocks.count / 2];
    block_size_ = storage_->block_size;
    XdbIndexDef* f_index = storage_->FindSingleFieldIndex(AtomOf("f"));
    ASSERT_NE(f_index, nullptr);
    ASSERT_GT(f_index->chunks.count, 1u);
    index_block_ = f_index->chunks[f_index->chunks.count / 2]->block;
    Close(storage_);
    storage_ = nullptr;
    fs::create_directories(dir_.path() / "data" / "catalogs");
    fs::create_directories(dir_.path() / "web");
    fs::create_directories(dir_.path() / "logs");
    CopyCatalog(fs::path(path_).stem().string(), "items");
    dir_.WriteFile("data/items.xmd", kItemsForm);
    WriteLinks();
    dir_.WriteFile("web/v.htm", QueryPage("q"));
    dir_.WriteFile("web/r.htm", QueryPage("q.id + '/' + q.s"));
  }
  static void Close(XdbStorage* storage) {
    ASSERT_OK(storage->FlushAll());
    ASSERT_OK(storage->EmptyBlockJournal());
    ASSERT_OK(storage->TruncateTransactionLog());
    storage->Release();
  }
  // The catalog file and the journals beside it, under the catalog's name.
  void CopyCatalog(const std::string& stem, const char* name) {
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_.path())) {
      if (entry.path().stem() != stem) continue;
      fs::copy_file(entry.path(), dir_.path() / "data" / "catalogs" /
                                      (name + entry.path().extension().string()),
                    fs::copy_options::overwrite_existing);
    }
  }
  // Link i refers to item i * 7 and is active when i is odd.
  void WriteLinks() {
    dir_.WriteFile("links_src.xmd", kLinksForm);
    dir_.WriteFile("data/links.xmd", kLinksForm);
    BmUrl url;
    ASSERT_OK(url.Parse(("file://" + (dir_.path() / "links_src.xmd").string()).c_str(),
                        BmUrl::Empty()));
    XmForm* form = nullptr;
    ASSERT_OK(FetchFormByUrl(url, nullptr, &form));
    auto* links = new XdbStorage(nullptr, form);
    const std::string path = (dir_.path() / "links_src.xdb").string();
    links->file_path = BmStr::FromText(path.c_str());
    ASSERT_OK(links->catalog_url.Parse(("x-local://" + path).c_str(), BmUrl::Empty()));
    ASSERT_OK(links->form_url.Parse("x-local://data/links.xmd", BmUrl::Empty()));
    ASSERT_OK(links->CreateNewFile());
    for (int id = 1; id <= 50; ++id) {
      XmElem* link = NewRecord(id, form);
      Set(link, "ref", IntValue(id * 7));
      Set(link, "active", BoolValue(id % 2 == 1));
      ASSERT_OK(links->ProcessRecord(link, false));
    }
    Close(links);
    CopyCatalog("links_src", "links");
  }
  // One block (by default the data block) of the program's copy of items
  // overwritten.
  void DamageItems(uint64_t block = 0) {
    if (block == 0) block = block_;
    FILE* file = fopen((dir_.path() / "data" / "catalogs" / "items.xdb").c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(fseek(file, static_cast<long>(block * block_size_), SEEK_SET), 0);
    const std::string garbage(block_size_, '\xff');
    ASSERT_EQ(fwrite(garbage.data(), 1, garbage.size(), file), garbage.size());
    fclose(file);
  }

  // Starts the program, posts each query text (files under dir_/q) to
  // page, else to r.htm when it returns records, else v.htm, and stops it:
  // one answer line per query, then " rc=<status>".
  std::string Ask(const std::vector<std::string>& queries, const char* page = nullptr) {
    const char* bin = getenv("TARVO_BIN");
    if (bin == nullptr) return "no TARVO_BIN";
    fs::create_directories(dir_.path() / "q");
    const std::string port = std::to_string(nettest::FreePort());
    const std::string base = "http://127.0.0.1:" + port;
    const std::string ini = dir_.WriteFile(
        "Tarvo.ini", "APP-ID: xqplan\nPORT: " + port + "\nWEB-DIR: " +
                         (dir_.path() / "web").string() + "\nLOG-DIR: " +
                         (dir_.path() / "logs").string() + "\nLOG: xquery\nDB-DIR: data " +
                         (dir_.path() / "data").string() +
                         "\nDESIGN-DB: data\nDEFAULT-DATABASE: data\n");
    std::string script = std::string(bin) + "/tarvo -ini=" + ShellQuote(ini) + " /u >" +
                         ShellQuote((dir_.path() / "out").string()) + " 2>&1 & pid=$!; " +
                         "for i in $(seq 400); do curl -s -o /dev/null " + base +
                         "/ && break; sleep 0.05; done; ";
    for (size_t i = 0; i < queries.size(); ++i) {
      const std::string file =
          dir_.WriteFile("q/" + std::to_string(i) + ".txt", queries[i]);
      const std::string& text = queries[i];
      const bool records = text.size() > 10 && text.compare(text.size() - 10, 10, " return $e") == 0;
      const std::string target = page != nullptr ? page : records ? "r.htm" : "v.htm";
      script += "curl -s -m 300 --data-binary @" + ShellQuote(file) + " " + base + "/" + target +
                "; echo; ";
    }
    return RunCommand(script + "kill -TERM $pid; wait $pid; echo \" rc=$?\"");
  }
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    lines.push_back(text.substr(start));
    return lines;
  }
  // "OK <n>" of an answer line.
  static std::string Count(const std::string& line) { return line.substr(0, line.find(':')); }

  uint64_t block_ = 0;
  uint64_t index_block_ = 0;  // a block of the index on f
  uint64_t block_size_ = 0;
};

std::string ManyClauses(const char* head, const char* tail, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    std::string clause = tail;
    const size_t mark = clause.find('%');
    if (mark != std::string::npos) clause.replace(mark, 1, std::to_string(i));
    text += (i == 0 ? std::string(head) : ", " + std::string(head + 4)) + std::to_string(i) + clause;
  }
  return text + " return 1";
}

TEST_F(XqPlanProgramTest, AnswersDoNotDependOnThePlanAndNoTextStopsTheProgram) {
  // Each condition on an indexed field, then on its unindexed twin.
  const char* const conditions[] = {
      "$e/s = 5",        "$e/f = '7'",        "$e/code = '500123'",
      "$e/f > '47'",     "$e/s < 6",          "$e/s > 0 order by $e/s",
      "$e/f > 46 and $e/f < '49'",
  };
  std::vector<std::string> queries;
  for (const char* condition : conditions) {
    std::string twin = condition;
    for (const char* field : {"$e/s", "$e/f", "$e/code"}) {
      for (size_t at = 0; (at = twin.find(field, at)) != std::string::npos; at += 4) {
        twin.insert(at + strlen(field), "n");
      }
    }
    queries.push_back(std::string("for $e in items where ") + condition + " return $e");
    queries.push_back("for $e in items where " + twin + " return $e");
  }
  // An order by text: an index walk, and a sort in memory.
  queries.push_back("for $e in items order by $e/s return $e");
  queries.push_back("for $e in items where $e/fn >= 0 order by $e/s return $e");
  // The correlated join, and the same test in memory.
  queries.push_back(
      "for $e in items where some $l in links satisfies ($l/ref = $e/id and $l/id > $e/f) "
      "return $e");
  queries.push_back(
      "for $e in items where some $l in links satisfies ($l/ref = $e/id and $l/id > $e/f) "
      "return $e/id");
  // Clauses by the hundred thousand, then the program still answers.
  queries.push_back(ManyClauses("for $a", " in 1", 100000));
  queries.push_back(ManyClauses("let $a", " := 1", 100000));
  queries.push_back(ManyClauses("for $a", " at $p% in 1", 100000));
  queries.push_back(ManyClauses("for $a", " in (1, 2)", 10));
  queries.push_back(ManyClauses("for $a", " in 1", 1000));

  const std::vector<std::string> lines = Lines(Ask(queries));
  ASSERT_EQ(lines.size(), queries.size() + 1) << dir_.ReadFile("out");
  for (size_t i = 0; i < 14; i += 2) {
    SCOPED_TRACE(conditions[i / 2]);
    EXPECT_EQ(Count(lines[i]), Count(lines[i + 1]));
    EXPECT_EQ(lines[i].substr(0, 3), "OK ") << lines[i];
  }
  EXPECT_EQ(Count(lines[0]), "OK 100");  // "5" and "05"
  // Letter case sorts alike: the same texts in the same order.
  auto texts = [](std::string line) {
    std::string out;
    for (size_t at = 0; (at = line.find('/', at)) != std::string::npos; ++at) {
      const size_t end = line.find(' ', at);
      out += line.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1) + "|";
    }
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(tolower(c)); });
    return out;
  };
  EXPECT_EQ(texts(lines[14]), texts(lines[15]));
  EXPECT_EQ(Count(lines[16]), Count(lines[17]));
  EXPECT_EQ(lines[16].substr(0, 3), "OK ") << lines[16];
  EXPECT_NE(Count(lines[16]), "OK 0");
  EXPECT_EQ(lines[18], "OK 1: 1");
  EXPECT_EQ(lines[19], "OK 1: 1");
  EXPECT_EQ(lines[20], "OK 1: 1");
  EXPECT_EQ(Count(lines[21]), "OK 1024");
  EXPECT_EQ(lines[22], "OK 1: 1");
  EXPECT_EQ(lines[23], " rc=0") << dir_.ReadFile("out");
  EXPECT_EQ(dir_.ReadFile("out").find("runtime error"), std::string::npos) << dir_.ReadFile("out");
}

TEST_F(XqPlanProgramTest, AnUnreadableDataBlockFailsTheQueriesThatReadIt) {
  const std::vector<std::string> queries = {
      "for $e in items return $e/id",                      // the return walk
      "count(for $e in items return $e/id)",               // count
      "some $e in items satisfies $e/id = 99999",          // some
      // The two index walks hand their records to the page's own loop,
      // which ends at a failure as at the end: the engine's tests walk
      // them instead (XqPlanIndependenceTest).
      "for $e in items where $e/f >= 0 order by $e/fn return $e",  // an id set
      "for $e in items where some $l in links satisfies ($l/ref = $e/id and $l/active = true()) "
      "and $e/fn >= 0 return $e",                          // a join
      "(for $e in items return $e/id) intersect (1, 2)",   // intersect
      "for $e in items where $e/sn = 'x y' return $e",     // every record, filtered
  };
  const std::vector<std::string> intact = Lines(Ask(queries));
  ASSERT_EQ(intact.size(), queries.size() + 1) << dir_.ReadFile("out");
  EXPECT_EQ(Count(intact[0]), "OK " + std::to_string(kProgramItems));
  EXPECT_EQ(intact[1], "OK 1: " + std::to_string(kProgramItems));
  EXPECT_EQ(intact[2], "OK 1: false");
  EXPECT_EQ(Count(intact[3]), "OK " + std::to_string(kProgramItems));
  EXPECT_EQ(Count(intact[4]), "OK 25");
  EXPECT_EQ(intact[5], "OK 2: 1 2");
  EXPECT_EQ(Count(intact[6]), "OK 50");
  EXPECT_EQ(intact.back(), " rc=0");

  DamageItems();
  const std::vector<std::string> damaged = Lines(Ask(queries));
  ASSERT_EQ(damaged.size(), queries.size() + 1) << dir_.ReadFile("out");
  const std::string named = "Data block " + std::to_string(block_) + " of catalog 'items'";
  for (size_t i = 0; i < queries.size(); ++i) {
    SCOPED_TRACE(queries[i]);
    EXPECT_EQ(damaged[i].substr(0, 4), "ERR ") << damaged[i];
    EXPECT_NE(damaged[i].find(named), std::string::npos) << damaged[i];
  }
  EXPECT_EQ(damaged.back(), " rc=0");
  EXPECT_EQ(dir_.ReadFile("out").find("runtime error"), std::string::npos) << dir_.ReadFile("out");
}

// A page that walks a lazy result itself (for..in, ArraySelectAll) fails
// where the result cannot read a block, naming the catalog and the block,
// instead of answering the part before it.
TEST_F(XqPlanProgramTest, APageWalkingAResultFailsAtABlockItCannotRead) {
  const char* kWalks[][2] = {
      {"in.htm", "var n = 0, q; for (q in r) n++; out = 'OK ' + n;"},
      {"all.htm", "out = 'OK ' + ArrayCount(ArraySelectAll(r));"},
  };
  for (const auto& [name, walk] : kWalks) {
    dir_.WriteFile(std::string("web/") + name,
                   std::string("<% RegisterCatalog('x-local://data/catalogs/items.xdb', "
                               "'x-local://data/items.xmd'); var out = '';"
                               "try { var r = XQuery(Request.Body); ") +
                       walk + " } catch (e) { out = 'ERR ' + e.message; } %><%= out %>");
  }
  const std::vector<std::string> queries = {
      "for $e in items order by $e/i return $e",         // every record, sorted in memory
      "for $e in items where $e/sn = 'x y' return $e",   // every record, filtered
      "for $e in items order by $e/f return $e",         // the walk of the index on f
      "for $e in items where $e/f >= 1 return $e",       // a border walk of it
  };
  struct Damage {
    uint64_t block;
    std::string named;
    size_t failing;  // the queries that read the block
  };
  const Damage damages[] = {
      {block_, "Data block " + std::to_string(block_) + " of catalog 'items'", 4},
      {index_block_, "Index block " + std::to_string(index_block_) + " of catalog 'items'", 2},
  };
  std::string before;
  for (const auto& [name, walk] : kWalks) before += Ask(queries, name);
  EXPECT_EQ(before.find("ERR"), std::string::npos) << before;
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.named);
    fs::remove_all(dir_.path() / "data" / "catalogs");
    fs::create_directories(dir_.path() / "data" / "catalogs");
    CopyCatalog(fs::path(path_).stem().string(), "items");
    CopyCatalog("links_src", "links");
    DamageItems(damage.block);
    for (const auto& [name, walk] : kWalks) {
      SCOPED_TRACE(name);
      const std::vector<std::string> lines = Lines(Ask(queries, name));
      ASSERT_EQ(lines.size(), queries.size() + 1) << dir_.ReadFile("out");
      for (size_t i = 0; i < queries.size(); ++i) {
        SCOPED_TRACE(queries[i]);
        const bool reads = damage.failing == 4 || i >= 2;
        if (!reads) continue;
        EXPECT_EQ(lines[i].substr(0, 4), "ERR ") << lines[i];
        EXPECT_NE(lines[i].find(damage.named), std::string::npos) << lines[i];
      }
      EXPECT_EQ(lines.back(), " rc=0");
    }
  }
}

}  // namespace

namespace {

// The sample application with a tag type kept as single XML files: a page
// saves three contacts and a tag for each, and a some over the tags inside
// a query over the contacts (a semi-join the catalog planner hands back to
// memory for this catalog) finds the three.
TEST(XqSemiJoinProgramTest, ASomeOverSingleXmlRecordsInsideACatalogQueryAnswers) {
  const char* bin = getenv("TARVO_BIN");
  const char* fixtures = getenv("TARVO_FIXTURES");
  ASSERT_NE(bin, nullptr);
  ASSERT_NE(fixtures, nullptr);
  TempDir dir;
  const fs::path root = dir.path() / "samples";
  fs::copy(fs::path(fixtures) / ".." / ".." / "samples", root, fs::copy_options::recursive);
  fs::create_directories(dir.path() / "data");
  fs::create_directories(dir.path() / "logs");
  std::string module = dir.ReadFile("samples/app/contacts/contacts_module.xml");
  module.insert(module.find("</object_types>"),
                "<entry><form_url>x-app://contacts/tag.xmd</form_url><db_name>data</db_name>"
                "</entry>");
  dir.WriteFile("samples/app/contacts/contacts_module.xml", module);
  dir.WriteFile("samples/app/contacts/tag.xmd",
                "<QARSO-FORM TITLE=\"Tag\" STORAGE-TYPE=\"single-xml\"><tag>"
                "<id TYPE=\"integer\"/><ref TYPE=\"integer\"/></tag></QARSO-FORM>");
  dir.WriteFile(
      "samples/web/tags.htm",
      "<% var i, c, t;"
      "for (i = 1; i <= 3; i++) {"
      "  c = OpenNewDoc('x-app://contacts/contact.xmd'); c.BindToDbObjectType('data', 'contact');"
      "  c.TopElem.key = 'k' + i; c.TopElem.name = 'Name' + i; c.Save();"
      "  t = OpenNewDoc('x-app://contacts/tag.xmd'); t.BindToDbObjectType('data', 'tag');"
      "  t.TopElem.ref = c.TopElem.id; t.Save(); }"
      "var out = '', q, r;"
      "try { r = XQuery('for $c in contacts where some $t in tags satisfies $t/ref = $c/id "
      "return $c'); for (q in r) out += q.name + ' '; } catch (e) { out = 'ERR ' + e.message; }"
      "%><%= out %>");
  const std::string port = std::to_string(nettest::FreePort());
  const std::string base = "http://127.0.0.1:" + port;
  const std::string ini = dir.WriteFile(
      "Tarvo.ini", "APP-ID: xqtags\nPORT: " + port + "\nLOG-DIR: " +
                       (dir.path() / "logs").string() + "\nWEB-DIR: " + (root / "web").string() +
                       "\nAPPLICATION-MODULE: contacts\nDB-DIR: app " + (root / "app" / "app").string() +
                       "\nDB-DIR: contacts " + (root / "app" / "contacts").string() +
                       "\nDB-DIR: data " + (dir.path() / "data").string() +
                       "\nDEFAULT-STORAGE-TYPE: xdb\n");
  const std::string out = RunCommand(
      std::string(bin) + "/tarvo -ini=" + ShellQuote(ini) + " /u >" +
      ShellQuote((dir.path() / "out").string()) + " 2>&1 & pid=$!; for i in $(seq 2400); do " +
      "curl -s -o /dev/null " + base + "/ && break; sleep 0.05; done; curl -s " + base +
      "/tags.htm; curl -s -o /dev/null -w ' %{http_code}' '" + base + "/hello.htm?name=x'; " +
      "kill -TERM $pid; wait $pid; echo \" rc=$?\"");
  EXPECT_EQ(out, "Name1 Name2 Name3  200 rc=0") << dir.ReadFile("out");
  EXPECT_EQ(dir.ReadFile("out").find("runtime error"), std::string::npos) << dir.ReadFile("out");
}

}  // namespace
