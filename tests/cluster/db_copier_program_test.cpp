// The database copier in the real program: a database kept in its storage
// folder (people with integer ids and large notes, tags with string ids,
// static files) copied into the PostgreSQL server that scripts/test.sh
// starts, read back with psql; copy points left by a stopped, a killed or
// a hand-written run resume it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "node_program.h"
#include "support/pg_test_server.h"
#include "util/text_scrambler.h"

namespace {

namespace fs = std::filesystem;
using namespace clustertest;

constexpr int kPeople = 300;

// String ids that byte order and the id query (which ignores case) sort
// differently, one of them beyond ASCII.
constexpr const char* kTags[] = {"gamma", "Beta", "Zeta", "epsilon", "Delta",
                                 "eta",   "Theta", "\xC3\x84rger"};
constexpr int kTagCount = sizeof(kTags) / sizeof(kTags[0]);

// The script that stores every tag, labelled with its id in capitals.
std::string FillTags() {
  std::string script = "var tag_doc, tags = [";
  for (const char* tag : kTags) script += std::string("'") + tag + "',";
  script.back() = ']';
  return script +
         "; for (var j = 0; j < tags.length; j++) {"
         "  tag_doc = db.OpenNewObjectDoc('tag', tags[j]);"
         "  tag_doc.TopElem.label = 'L' + tags[j]; tag_doc.Save(); }";
}

// The object forms live in the sample's design folder; "memo" never holds
// an object.
constexpr char kRegister[] =
    "var db = FetchDb('src');"
    "if (db.ObjectForms.length == 0) {"
    "  db.RegisterObjectType('x-app://app/memo.xmd');"
    "  db.RegisterObjectType('x-app://app/person.xmd');"
    "  db.RegisterObjectType('x-app://app/tag.xmd'); }";

// The copier of the page copy<suffix>.htm: "ok" or the error's message.
std::string CopyPage(const std::string& points, const std::string& config) {
  return std::string("<% ") + kRegister +
         "var c = DatabaseCopier(); c.LogName = 'copier';" +
         (points.empty() ? "" : "c.CopyPointFilePath = '" + points + "';") +
         "var out = 'ok';"
         "try { c.SetSourceDbName('src'); c.LoadDestinationStorageConfigFile('" + config +
         "'); c.Run(); } catch (e) { out = e.message; } %><p><%= out %></p>";
}

class DbCopierProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PgTestServer::Find(&pg_)) {
      GTEST_SKIP() << "TARVO_PG_HOST/PORT/USER/PASSWORD not set: no PostgreSQL server "
                      "(scripts/test.sh starts one)";
    }
    (void)pg_.Psql("postgres", "DROP DATABASE IF EXISTS " + kDb + " WITH (FORCE)");
    ASSERT_EQ(pg_.Psql("postgres", "CREATE DATABASE " + kDb), "CREATE DATABASE");
    node_ = std::make_unique<NodeProgram>("", true);
    const fs::path& dir = node_->dir.path();
    std::ofstream(dir / "Tarvo.ini", std::ios::app)
        << "DB-DIR: src " << (dir / "src").string() << "\nDATA-DB: src\nLOG: copier\n";
    Write("samples/app/app/person.xmd",
          R"(<QARSO-FORM STORAGE-TYPE="xml-files"><person><id TYPE="integer"/>)"
          R"(<name TYPE="string"/><notes TYPE="string" LARGE="1" EXT-DATA="1"/></person></QARSO-FORM>)");
    Write("samples/app/app/tag.xmd",
          R"(<QARSO-FORM STORAGE-TYPE="xml-files" OWN-ID-SPACE="1"><tag><id TYPE="string"/>)"
          R"(<label TYPE="string"/></tag></QARSO-FORM>)");
    Write("samples/app/app/memo.xmd",
          R"(<QARSO-FORM STORAGE-TYPE="xml-files"><memo><id TYPE="integer"/></memo></QARSO-FORM>)");
    // Static data: only the two files below "static" are copied.
    Write("src/top.txt", "top-level files stay");
    Write("src/static/a.txt", "alpha");
    Write("src/static/sub/b.txt", "beta");
    for (const char* skipped : {"_own/x.txt", "!bang/x.txt", "@at/x.txt", "ft/x.txt",
                                "ft2/x.txt", "secondary/x.txt", "blank /x.txt"}) {
      Write(std::string("src/") + skipped, "no");
    }
    Write("samples/web/dest.xml", Config("<type>std.v2</type><db_type>mssql</db_type>", true));
    Write("samples/web/copy.htm", CopyPage(Points(), "dest.xml"));
    Write("samples/web/copy_np.htm", CopyPage("", "dest.xml"));
    Write("samples/web/fill.htm",
          std::string("<% ") + kRegister + "var d, s; for (var i = 1; i <= " +
              std::to_string(kPeople) +
              "; i++) { d = db.OpenNewObjectDoc('person', i); d.TopElem.name = 'p' + i;"
              "  s = 'note ' + i; while (s.length < 600) s += ' ' + i;"
              "  d.TopElem.notes = s; d.Save(); }" + FillTags() + " %>filled");
    Write("samples/web/fill_tags.htm", std::string("<% ") + kRegister + FillTags() + " %>filled");
    // The tags in the order of the copier's id query.
    Write("samples/web/tag_order.htm",
          std::string("<% ") + kRegister +
              "var out = '', r; for (r in XQuery('for $elem in tags order by $elem/id "
              "return $elem/Fields( \"id\" )')) out += r.id + ','; %><p><%= out %></p>");
  }
  void TearDown() override {
    if (node_ != nullptr) (void)pg_.Psql("postgres", "DROP DATABASE IF EXISTS " + kDb + " WITH (FORCE)");
  }

  static std::string TagsBytewise() {
    std::vector<std::string> tags(std::begin(kTags), std::end(kTags));
    std::sort(tags.begin(), tags.end());
    std::string joined;
    for (const std::string& tag : tags) joined += (joined.empty() ? "" : ",") + tag;
    return joined;
  }
  std::string TagIds() const {
    return Sql("SELECT count(*) || '|' || string_agg(id, ',' ORDER BY id COLLATE \"C\") FROM tags");
  }

  void Write(const std::string& name, const std::string& text) const {
    fs::create_directories((node_->dir.path() / name).parent_path());
    node_->dir.WriteFile(name, text);
  }
  std::string Points() const { return (node_->dir.path() / "points.txt").string(); }
  // An application configuration whose storage is the test server's
  // database; storage holds the type elements.
  std::string Config(const std::string& storage, bool scrambled) const {
    const BmStr password = BmStr::FromText(pg_.password.c_str());
    return "<app_config><storage>" + storage + "<server>" + pg_.Address() +
           "</server><database>" + kDb + "</database><login>" + pg_.user +
           "</login><password_ed>" +
           (scrambled ? std::string(ScrambleToText(password).Text()) : pg_.password) +
           "</password_ed></storage></app_config>";
  }
  std::string Get(const std::string& page) const {
    return "curl -s " + ShellQuote(node_->base + page) + "; echo; ";
  }
  // Runs one command against the started program, then stops it.
  std::string WithProgram(const std::string& commands) const {
    return RunCommand(node_->Start() + commands + kStop);
  }
  std::string Sql(const std::string& query) const { return pg_.Psql(kDb, query); }
  std::string PersonCount() const { return Sql("SELECT count(*), count(DISTINCT id) FROM persons"); }
  std::string ReadPoints() const {
    std::ifstream in(Points(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  const std::string kDb = "t_db_copier";
  PgTestServer pg_;
  std::unique_ptr<NodeProgram> node_;
};

TEST_F(DbCopierProgramTest, CopiesSchemaStaticFilesObjectsAndLargeFields) {
  const std::string out = WithProgram(Get("fill.htm") + Get("copy_np.htm") + Get("copy.htm"));
  EXPECT_NE(out.find("filled"), std::string::npos) << out;
  EXPECT_EQ(Count(out, "<p>ok</p>"), 2) << out;
  EXPECT_FALSE(fs::exists(Points()));  // success deletes it
  const std::string all = std::to_string(kPeople);
  EXPECT_EQ(PersonCount(), all + "|" + all);
  EXPECT_EQ(Sql("SELECT name FROM persons WHERE id = 26"), "p26");
  EXPECT_EQ(TagIds(), std::to_string(kTagCount) + "|" + TagsBytewise());
  EXPECT_EQ(Sql("SELECT count(*) FROM tags WHERE label <> 'L' || id"), "0");
  EXPECT_EQ(Sql("SELECT count(*) FROM memos"), "0");
  // Every note arrived as a large field of its person, byte for byte.
  EXPECT_EQ(Sql("SELECT count(*) FROM \"(qarso_large_fields)\""), all);
  EXPECT_EQ(Sql("SELECT convert_from(data, 'UTF8') LIKE 'note 7 7 7%', length(data) >= 600 "
                "FROM \"(qarso_large_fields)\" WHERE doc_id = 7"),
            "t|t");
  EXPECT_EQ(Sql("SELECT string_agg(path || '=' || convert_from(data, 'UTF8'), ',' ORDER BY path) "
                "FROM \"(qarso_static_urls)\" WHERE path LIKE '/static/%'"),
            "/static/a.txt=alpha,/static/sub/b.txt=beta");
  EXPECT_EQ(Sql("SELECT count(*) FROM \"(qarso_static_urls)\" WHERE path !~ '^/(static|catalogs)/'"),
            "0");
  const std::string logs = node_->Logs();
  EXPECT_EQ(Count(logs, "Data migration started"), 2) << logs;
  EXPECT_EQ(Count(logs, "Data migration finished"), 2);
  EXPECT_EQ(Count(logs, "skipped"), 0);
  EXPECT_NE(logs.find("/tag/Zeta"), std::string::npos);
}

TEST_F(DbCopierProgramTest, HandWrittenCopyPointsResumeSkipAndRestart) {
  // person resumes after 26, tag is complete, an unknown type is kept.
  Write("points.txt", "Person: 0x1a\r\ntag: \r\nelsewhere: 5\r\n\r\n");
  std::string out = WithProgram(Get("fill.htm") + Get("copy.htm"));
  EXPECT_NE(out.find("<p>ok</p>"), std::string::npos) << out;
  const std::string rest = std::to_string(kPeople - 26);
  EXPECT_EQ(PersonCount(), rest + "|" + rest);
  EXPECT_EQ(Sql("SELECT min(id) FROM persons"), "27");
  EXPECT_EQ(Sql("SELECT count(*) FROM tags"), "0");
  std::string logs = node_->Logs();
  EXPECT_EQ(Count(logs, "Data migration resumed"), 1) << logs;
  EXPECT_EQ(Count(logs, "skipped"), 26);
  EXPECT_FALSE(fs::exists(Points()));

  // A value that is no number copies the type from its first object.
  Write("points.txt", "person: twenty\r\n\r\n");
  out = WithProgram(Get("copy.htm"));
  EXPECT_NE(out.find("<p>ok</p>"), std::string::npos) << out;
  EXPECT_EQ(PersonCount(), std::to_string(kPeople) + "|" + std::to_string(kPeople));
  EXPECT_EQ(TagIds(), std::to_string(kTagCount) + "|" + TagsBytewise());
  EXPECT_EQ(Count(node_->Logs(), "skipped"), 26);
}

// Copy points another process holds (a second program running the same
// migration) are refused before they are read or written, naming the
// holder; nothing is copied.
TEST_F(DbCopierProgramTest, CopyPointsAnotherProcessHoldsAreRefusedUntouched) {
  const std::string points = "person: 0x1a\r\n\r\n";
  Write("points.txt", points);
  const std::string lock = Points() + ".lock";
  const std::string held = (node_->dir.path() / "held").string();
  const std::string holder =
      "python3 -c " +
      ShellQuote("import fcntl,sys,time\nf=open(sys.argv[1],'a')\nfcntl.flock(f,fcntl.LOCK_EX)\n"
                 "print('held',flush=True)\ntime.sleep(600)") +
      " " + ShellQuote(lock) + " >" + ShellQuote(held) + " & holder=$!; trap 'kill $holder' EXIT; " +
      "for i in $(seq 2400); do grep -q held " + ShellQuote(held) +
      " 2>/dev/null && break; sleep 0.05; done; echo holder=$holder; ";
  const std::string out = RunCommand(holder + node_->Start() + Get("fill.htm") + Get("copy.htm") +
                                     kStop);
  const size_t at = out.find("holder=");
  ASSERT_NE(at, std::string::npos) << out;
  const std::string pid = out.substr(at + 7, out.find('\n', at) - at - 7);
  EXPECT_NE(out.find(lock + " is in use by process " + pid), std::string::npos) << out;
  EXPECT_EQ(ReadPoints(), points);
  // Not even the schema was built.
  EXPECT_EQ(Sql("SELECT count(*) FROM information_schema.tables WHERE table_name = 'persons'"),
            "0");
}

TEST_F(DbCopierProgramTest, AnObjectThatCannotBeOpenedIsSkipped) {
  std::string out = WithProgram(Get("fill.htm"));
  ASSERT_NE(out.find("filled"), std::string::npos) << out << node_->Logs();
  // Person 5's stored document no longer reads; its catalog record stays.
  int broken = 0;
  for (const auto& entry : fs::recursive_directory_iterator(node_->dir.path() / "src" / "obj")) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path());
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    if (text.find(">p5<") == std::string::npos) continue;
    std::ofstream(entry.path(), std::ios::trunc) << "<person><broken";
    ++broken;
  }
  ASSERT_EQ(broken, 1);
  out = WithProgram(Get("copy.htm"));
  EXPECT_NE(out.find("<p>ok</p>"), std::string::npos) << out;
  const std::string rest = std::to_string(kPeople - 1);
  EXPECT_EQ(PersonCount(), rest + "|" + rest);
  EXPECT_EQ(Sql("SELECT count(*) FROM persons WHERE id = 5"), "0");
}

// The program is stopped (TERM: a stop request to the copying thread) or
// killed once the copy-point file shows a copied person; the next run
// resumes and ends with every object once.
class DbCopierInterruptTest : public DbCopierProgramTest,
                              public ::testing::WithParamInterface<const char*> {};

TEST_P(DbCopierInterruptTest, TheNextRunResumesWithEveryObjectOnce) {
  if (node_ == nullptr) return;
  const std::string points = ShellQuote(Points());
  RunCommand(node_->StartDetached() + Get("fill.htm") + "(curl -s " +
             ShellQuote(node_->base + "copy.htm") + " >/dev/null &); " +
             "for i in $(seq 1200); do grep -q 'person: 0x' " + points +
             " 2>/dev/null && break; sleep 0.1; done; " + node_->StopDetached(GetParam()));
  const std::string left = ReadPoints();
  ASSERT_NE(left.find("person: 0x"), std::string::npos) << left << node_->Logs();
  EXPECT_NE(left.find("memo: \r\n"), std::string::npos) << left;  // no objects: complete at once
  EXPECT_EQ(Count(node_->Logs(), "Data migration finished"), 0);
  // The point is the last person stored, or the one before when the run
  // ended between a store and its point.
  const long point = std::stol(left.substr(left.find("person: 0x") + 10), nullptr, 16);
  const long stored = std::atol(Sql("SELECT max(id) FROM persons").c_str());
  EXPECT_TRUE(stored == point || stored == point + 1) << point << " " << stored;
  const std::string out = WithProgram(Get("copy.htm"));
  EXPECT_NE(out.find("<p>ok</p>"), std::string::npos) << out;
  const std::string logs = node_->Logs();
  EXPECT_EQ(Count(logs, "Data migration resumed"), 1) << logs;
  EXPECT_GT(Count(logs, "skipped"), 0);
  const std::string all = std::to_string(kPeople);
  EXPECT_EQ(PersonCount(), all + "|" + all);
  EXPECT_EQ(TagIds(), std::to_string(kTagCount) + "|" + TagsBytewise());
  EXPECT_EQ(Sql("SELECT count(*) FROM \"(qarso_large_fields)\""), all);
  EXPECT_FALSE(fs::exists(Points()));
}

// A resumed copy of string ids: the objects listed up to the copy point
// are in the destination already (copied by the earlier run), the rest
// are not; the resumed run copies exactly the rest, whatever the case of
// the ids.
TEST_F(DbCopierProgramTest, AResumedCopyOfStringIdsCopiesEveryObjectOnce) {
  // The first copy builds the destination's tables.
  std::string out = WithProgram(Get("fill_tags.htm") + Get("tag_order.htm") + Get("copy_np.htm"));
  const size_t open = out.find("<p>");
  ASSERT_NE(open, std::string::npos) << out;
  std::vector<std::string> order;
  const size_t close = out.find("</p>", open);
  for (size_t at = open + 3, comma; (comma = out.find(',', at)) < close; at = comma + 1) {
    order.push_back(out.substr(at, comma - at));
  }
  ASSERT_EQ(order.size(), static_cast<size_t>(kTagCount)) << out;
  ASSERT_EQ(order[2], "epsilon") << out;  // case is ignored: Beta, Delta, epsilon, ...
  struct Case {
    const char* name;
    const char* point;  // null: no copy-point file
    int copied_before;  // listed objects the earlier run copied
  };
  const Case cases[] = {
      {"none", nullptr, 0},
      {"before the first", "Alpha", 0},
      {"middle", "epsilon", 3},
      {"last", nullptr, kTagCount},
      // Copied, then deleted from the source: the objects listed before it
      // were copied, those after were not.
      {"gone", "Eps", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Sql("DELETE FROM tags").rfind("DELETE", 0), 0u);
    std::string values;
    for (int i = 0; i < c.copied_before; ++i) {
      values += std::string(values.empty() ? "" : ",") + "('" + order[i] + "', 'L" + order[i] +
                "')";
    }
    if (!values.empty()) {
      ASSERT_EQ(Sql("INSERT INTO tags (id, label) VALUES " + values).rfind("INSERT", 0), 0u);
    }
    const std::string point =
        c.point != nullptr ? c.point : (c.copied_before > 0 ? order[c.copied_before - 1] : "");
    if (c.copied_before > 0 || c.point != nullptr) {
      Write("points.txt", "person: \r\nmemo: \r\ntag: " + point + "\r\n\r\n");
    }
    const int skipped_before = Count(node_->Logs(), "skipped");
    out = WithProgram(Get(c.copied_before > 0 || c.point != nullptr ? "copy.htm" : "copy_np.htm"));
    EXPECT_NE(out.find("<p>ok</p>"), std::string::npos) << out;
    EXPECT_EQ(TagIds(), std::to_string(kTagCount) + "|" + TagsBytewise());
    EXPECT_EQ(Sql("SELECT count(*) FROM tags WHERE label <> 'L' || id"), "0");
    EXPECT_EQ(Count(node_->Logs(), "skipped") - skipped_before, c.copied_before) << node_->Logs();
    EXPECT_FALSE(fs::exists(Points()));
  }
}

INSTANTIATE_TEST_SUITE_P(StopAndKill, DbCopierInterruptTest, ::testing::Values("TERM", "KILL"));

// A new document opened with an id that is stored already replaces the
// stored object on save, in each storage: one catalog record, found alike by
// a full scan, by the id query and by opening the document, and a copy of
// the database holds the object once. The SQL storage keeps the sample's
// contacts in a database of the test server.
class DbCopierNewObjectIdTest : public DbCopierProgramTest,
                                public ::testing::WithParamInterface<const char*> {};

TEST_P(DbCopierNewObjectIdTest, ANewObjectWithAStoredIdReplacesIt) {
  if (node_ == nullptr) return;
  const std::string storage = GetParam();
  const bool sql = storage == "sql";
  const std::string own = kDb + "_own";
  std::string db = "src", type = "person", catalog = "persons", prelude = kRegister;
  if (sql) {
    db = "data", type = "contact", catalog = "contacts", prelude = "var db = FetchDb('data');";
    (void)pg_.Psql("postgres", "DROP DATABASE IF EXISTS " + own + " WITH (FORCE)");
    ASSERT_EQ(pg_.Psql("postgres", "CREATE DATABASE " + own), "CREATE DATABASE");
    std::string config = Config("<type>sql</type><db_type>postgresql</db_type>", true);
    config.replace(config.find("<database>" + kDb), kDb.size() + 10, "<database>" + own);
    Write("prog/app_config.xml", config);
    fs::copy_file(node_->dir.path() / "samples/app/app/qa_app_config.xmd",
                  node_->dir.path() / "prog/app/qa_app_config.xmd",
                  fs::copy_options::overwrite_existing);
  } else if (storage == "xdb") {
    Write("samples/app/app/person.xmd",
          R"(<QARSO-FORM STORAGE-TYPE="xdb"><person><id TYPE="integer"/>)"
          R"(<name TYPE="string"/></person></QARSO-FORM>)");
  }
  Write("samples/web/twice.htm",
        "<% " + prelude + " var d, r, n = 0, m = 0, q = '';" +
            "d = db.OpenNewObjectDoc('" + type + "', 5); d.TopElem.name = 'first'; d.Save();" +
            "d = db.OpenNewObjectDoc('" + type + "', 5); d.TopElem.name = 'second'; d.Save();" +
            "for (r in " + catalog + ") if (r.id == 5) n++;" +
            "for (r in XQuery('for $e in " + catalog + " where $e/id = 5 return $e')) {" +
            "  m++; q += r.name; } %><p><%= n %>|<%= m %>|<%= q %>|<%= OpenDoc(ObjectDocUrl('" +
            db + "', '" + type + "', 5)).TopElem.name %></p>");
  const std::string out = WithProgram(Get("twice.htm") + (sql ? "" : Get("copy_np.htm")));
  if (sql) (void)pg_.Psql("postgres", "DROP DATABASE IF EXISTS " + own + " WITH (FORCE)");
  EXPECT_NE(out.find("<p>1|1|second|second</p>"), std::string::npos) << out << node_->Logs();
  if (!sql) {
    EXPECT_NE(out.find("<p>ok</p>"), std::string::npos) << out;
    EXPECT_EQ(Sql("SELECT count(*) || '|' || max(name) FROM persons WHERE id = 5"), "1|second");
  }
}

INSTANTIATE_TEST_SUITE_P(Storages, DbCopierNewObjectIdTest,
                         ::testing::Values("xdb", "xml-files", "sql"));

TEST_F(DbCopierProgramTest, DestinationConfigurations) {
  struct Case {
    const char* name;
    std::string config;
    const char* answer;
  };
  const Case cases[] = {
      {"sqlpg", Config("<type>sql</type><db_type>postgresql</db_type>", false), "ok"},
      // No SQL Server client here: its storage fails at the first connection.
      {"mssql", Config("<type>sql</type><db_type>mssql</db_type>", true),
       "Unable to connect to SQL database"},
      {"oracle", Config("<type>sql</type><db_type>oracle</db_type>", true),
       "No storage provider of this type"},
      {"db2", Config("<type>sql</type><db_type>db2</db_type>", true), "Unknown db_type"},
      {"xml", Config("<type>xml</type>", true), "Unknown storage type"},
      {"none", Config("", true), "Unknown storage type"},
      // The form gives the loaded document a "storage" element either way:
      // the file's own elements decide.
      {"nostorage", "<app_config><data_dir/></app_config>", "Unknown error"},
      {"bare", "<app_config/>", "Unknown error"},
      {"empty", "<app_config><storage/></app_config>", "Unknown storage type"},
  };
  std::string page = std::string("<% ") + kRegister + "var out = '';"
      "var c = DatabaseCopier();"
      "try { c.LoadDestinationStorageConfigFile('dest.xml'); } catch (e) { out += e.message; }"
      "try { out += '|' + c.LogName; } catch (e) { out += '|' + e.message; }"
      "c.SetSourceDbName('src');";
  for (const Case& c : cases) {
    Write(std::string("samples/web/") + c.name + ".xml", c.config);
    page += std::string("try { c.LoadDestinationStorageConfigFile('") + c.name +
            ".xml'); out += '|ok'; } catch (e) { out += '|' + e.message; }";
  }
  Write("samples/web/configs.htm", page + "%><p><%= out %></p>");
  const std::string out = WithProgram(Get("configs.htm"));
  std::string expected = "<p>Database has not been set|Unknown object property: LogName";
  for (const Case& c : cases) expected += std::string("|") + c.answer;
  EXPECT_NE(out.find(expected + "</p>"), std::string::npos) << out;
}

TEST_F(DbCopierProgramTest, ASourceWithStorageOfItsOwnStopsAfterTheSchema) {
  // The sample's database "data" keeps its contacts in a second database
  // of the server.
  const std::string own = kDb + "_own";
  (void)pg_.Psql("postgres", "DROP DATABASE IF EXISTS " + own + " WITH (FORCE)");
  ASSERT_EQ(pg_.Psql("postgres", "CREATE DATABASE " + own), "CREATE DATABASE");
  std::string config = Config("<type>sql</type><db_type>postgresql</db_type>", true);
  config.replace(config.find("<database>" + kDb), kDb.size() + 10, "<database>" + own);
  Write("prog/app_config.xml", config);
  // Its form is read before the settings' database folders apply.
  fs::copy_file(node_->dir.path() / "samples/app/app/qa_app_config.xmd",
                node_->dir.path() / "prog/app/qa_app_config.xmd",
                fs::copy_options::overwrite_existing);
  Write("samples/web/copy_data.htm",
        "<% var c = DatabaseCopier(); var out = 'ok'; try { c.SetSourceDbName('data');"
        "c.LoadDestinationStorageConfigFile('dest.xml'); c.Run(); } catch (e) { out = e.message; }"
        "%><p><%= out %></p>");
  const std::string out = WithProgram(Get("copy_data.htm"));
  (void)pg_.Psql("postgres", "DROP DATABASE IF EXISTS " + own + " WITH (FORCE)");
  EXPECT_NE(out.find("<p>Not supported yet</p>"), std::string::npos) << out;
  EXPECT_EQ(Sql("SELECT count(*) FROM contacts"), "0");  // the schema was built
}

}  // namespace
