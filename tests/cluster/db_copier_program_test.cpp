// The database copier in the real program: a database kept in its storage
// folder (people with integer ids and large notes, tags with string ids,
// static files) copied into the PostgreSQL server that scripts/test.sh
// starts, read back with psql; copy points left by a stopped, a killed or
// a hand-written run resume it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "node_program.h"
#include "support/pg_test_server.h"
#include "util/text_scrambler.h"

namespace {

namespace fs = std::filesystem;
using namespace clustertest;

constexpr int kPeople = 300;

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
          std::string("<% ") + kRegister + "var d, s, t; for (var i = 1; i <= " + std::to_string(kPeople) +
              "; i++) { d = db.OpenNewObjectDoc('person', i); d.TopElem.name = 'p' + i;"
              "  s = 'note ' + i; while (s.length < 600) s += ' ' + i;"
              "  d.TopElem.notes = s; d.Save(); }"
              "var tags = ['gamma', 'alpha', 'beta'], labels = ['GAMMA', 'ALPHA', 'BETA'];"
              "for (var j = 0; j < 3; j++) { t = db.OpenNewObjectDoc('tag', tags[j]);"
              "  t.TopElem.label = labels[j]; t.Save(); } %>filled");
  }
  void TearDown() override {
    if (node_ != nullptr) (void)pg_.Psql("postgres", "DROP DATABASE IF EXISTS " + kDb + " WITH (FORCE)");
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
  EXPECT_EQ(Sql("SELECT string_agg(id || '=' || label, ',' ORDER BY id) FROM tags"),
            "alpha=ALPHA,beta=BETA,gamma=GAMMA");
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
  EXPECT_NE(logs.find("/tag/alpha"), std::string::npos);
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
  EXPECT_EQ(Sql("SELECT count(*) FROM tags"), "3");
  EXPECT_EQ(Count(node_->Logs(), "skipped"), 26);
}

TEST_F(DbCopierProgramTest, AnObjectThatCannotBeOpenedIsSkipped) {
  std::string out = WithProgram(Get("fill.htm"));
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
  EXPECT_EQ(Sql("SELECT count(*) FROM tags"), "3");
  EXPECT_EQ(Sql("SELECT count(*) FROM \"(qarso_large_fields)\""), all);
  EXPECT_FALSE(fs::exists(Points()));
}

INSTANTIATE_TEST_SUITE_P(StopAndKill, DbCopierInterruptTest, ::testing::Values("TERM", "KILL"));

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
      // The configuration form always gives the document its element.
      {"nostorage", "<app_config><data_dir/></app_config>", "Unknown storage type"},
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
                node_->dir.path() / "prog/app/qa_app_config.xmd");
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
