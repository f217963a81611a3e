// The database copier in the real program: 10,000 and 100,000 small object
// documents of a database kept in its storage folder copied into the
// PostgreSQL server named by TARVO_PG_* (source scripts/pg_cluster.sh and
// run pg_cluster_start first), copy points kept as in real use. The source
// is filled and the program started afresh before the timed copy (one page
// request); its peak resident memory is reset before the copy and read
// after it, beside the resident memory before. The end prints the ratio of
// the two copies' memory growth and the bytes each further document adds.
// Documents are streamed one at a time; what grows with the count is the
// identifier list alone: the identifier query is answered from the
// catalog's id index, so no record of the source catalog is read (reading
// them filled the catalog's data-block cache, about 500 bytes a document).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/command_peer.h"
#include "support/pg_test_server.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFillChunk = 10000;
constexpr char kDb[] = "t_copier_bench";
constexpr char kRegister[] =
    "var db = FetchDb('src');"
    "if (db.ObjectForms.length == 0) db.RegisterObjectType('x-app://app/item.xmd');";

std::string FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return std::to_string(port);
}

// One line of /proc/<pid>/status in kB ("VmRSS", "VmHWM").
long StatusKb(const std::string& pid, const char* field) {
  std::ifstream in("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(std::string(field) + ":", 0) == 0) return atol(line.c_str() + strlen(field) + 1);
  }
  return -1;
}

// The sample application with a database "src" of items, in a folder of
// its own, and the pages that fill and copy it.
class CopierProgram {
 public:
  explicit CopierProgram(const PgTestServer& pg, int docs) : port_(FreePort()) {
    const fs::path bin = TARVO_BENCH_BIN_DIR;
    const fs::path prog = dir_.path() / "prog";
    fs::create_directories(prog);
    fs::copy_file(bin / "tarvo", prog / "tarvo");
    for (const char* design : {"app", "app_ui"}) {
      fs::copy(bin / design, prog / design, fs::copy_options::recursive);
    }
    fs::copy(fs::path(TARVO_SOURCE_DIR) / "samples", dir_.path() / "samples",
             fs::copy_options::recursive);
    const std::string root = (dir_.path() / "samples").string();
    dir_.WriteFile("Tarvo.ini",
                   "APP-ID: bench\nPORT: " + port_ + "\nLOG-DIR: " +
                       (dir_.path() / "logs").string() + "\nDB-DIR: data " +
                       (dir_.path() / "data").string() + "\nWEB-DIR: " + root +
                       "/web\nAPPLICATION-MODULE: contacts\nDB-DIR: app " + root +
                       "/app/app\nDB-DIR: contacts " + root + "/app/contacts\nDB-DIR: src " +
                       (dir_.path() / "src").string() + "\nDATA-DB: src\n");
    dir_.WriteFile("samples/app/app/item.xmd",
                   "<QARSO-FORM STORAGE-TYPE=\"xml-files\"><item><id TYPE=\"integer\"/>"
                   "<name TYPE=\"string\"/><qty TYPE=\"integer\"/></item></QARSO-FORM>");
    for (int from = 1; from <= docs; from += kFillChunk) {
      const int to = std::min(docs, from + kFillChunk - 1);
      dir_.WriteFile("samples/web/fill" + std::to_string(from) + ".htm",
                     std::string("<% ") + kRegister + "var d; for (var i = " +
                         std::to_string(from) + "; i <= " + std::to_string(to) +
                         "; i++) { d = db.OpenNewObjectDoc('item', i); d.TopElem.name = 'item ' + i;"
                         " d.TopElem.qty = i % 97; d.Save(); } %>filled");
    }
    dir_.WriteFile("dest.xml", "<app_config><storage><type>sql</type><db_type>postgresql</db_type>"
                               "<server>" + pg.Address() + "</server><database>" + kDb +
                               "</database><login>" + pg.user + "</login><password_ed>" +
                               pg.password + "</password_ed></storage></app_config>");
    dir_.WriteFile("samples/web/copy.htm",
                   std::string("<% ") + kRegister +
                       "var c = DatabaseCopier(); c.CopyPointFilePath = '" +
                       (dir_.path() / "points.txt").string() + "'; var out = 'ok';"
                       "try { c.SetSourceDbName('src'); c.LoadDestinationStorageConfigFile('" +
                       (dir_.path() / "dest.xml").string() +
                       "'); c.Run(); } catch (e) { out = e.message; } %><p><%= out %></p>");
  }
  ~CopierProgram() { Stop(); }

  // Starts the program; its pid, or empty when it does not answer.
  std::string Start() {
    const std::string pid_file = (dir_.path() / "pid").string();
    RunCommand("(" + ShellQuote((dir_.path() / "prog" / "tarvo").string()) +
               " -ini=" + ShellQuote((dir_.path() / "Tarvo.ini").string()) + " /u >>" +
               ShellQuote((dir_.path() / "out").string()) + " 2>&1 & echo $! >" +
               ShellQuote(pid_file) + "); for i in $(seq 1200); do curl -s -o /dev/null " +
               Base() + " && break; sleep 0.05; done");
    pid_ = RunCommand("cat " + ShellQuote(pid_file));
    return pid_;
  }
  void Stop() {
    if (pid_.empty()) return;
    RunCommand("kill -TERM " + pid_ + "; for i in $(seq 1200); do kill -0 " + pid_ +
               " 2>/dev/null || break; sleep 0.1; done");
    pid_.clear();
  }
  std::string Get(const std::string& page) const { return RunCommand("curl -s " + Base() + page); }
  std::string Base() const { return "http://127.0.0.1:" + port_ + "/"; }
  const std::string& pid() const { return pid_; }

 private:
  TempDir dir_;
  std::string port_;
  std::string pid_;
};

long growth_at_10k = 0;

void BM_CopyDatabaseIntoPostgres(benchmark::State& state) {
  PgTestServer pg;
  if (!PgTestServer::Find(&pg)) {
    state.SkipWithError("TARVO_PG_* not set: no PostgreSQL server");
    return;
  }
  const int docs = static_cast<int>(state.range(0));
  for (auto _ : state) {
    (void)pg.Psql("postgres", std::string("DROP DATABASE IF EXISTS ") + kDb + " WITH (FORCE)");
    (void)pg.Psql("postgres", std::string("CREATE DATABASE ") + kDb);
    CopierProgram program(pg, docs);
    if (program.Start().empty()) return state.SkipWithError("the program did not start");
    for (int from = 1; from <= docs; from += kFillChunk) {
      if (program.Get("fill" + std::to_string(from) + ".htm") != "filled") {
        return state.SkipWithError("filling failed");
      }
    }
    program.Stop();  // the copy starts in a fresh process
    if (program.Start().empty()) return state.SkipWithError("the program did not restart");
    const long before = StatusKb(program.pid(), "VmRSS");
    std::ofstream("/proc/" + program.pid() + "/clear_refs") << "5";  // resets the peak
    const auto start = std::chrono::steady_clock::now();
    const std::string answer = program.Get("copy.htm");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long peak = StatusKb(program.pid(), "VmHWM");
    program.Stop();
    const std::string copied = pg.Psql(kDb, "SELECT count(*) FROM items");
    (void)pg.Psql("postgres", std::string("DROP DATABASE IF EXISTS ") + kDb + " WITH (FORCE)");
    if (answer.find("<p>ok</p>") == std::string::npos || copied != std::to_string(docs)) {
      return state.SkipWithError(("copy failed: " + answer + " / " + copied).c_str());
    }
    state.SetIterationTime(seconds);
    state.counters["docs_per_s"] = docs / seconds;
    state.counters["rss_before_MB"] = before / 1024.0;
    state.counters["peak_MB"] = peak / 1024.0;
    const long growth = peak - before;
    state.counters["growth_MB"] = growth / 1024.0;
    if (docs == 10000) growth_at_10k = growth;
    if (docs == 100000 && growth_at_10k > 0) {
      printf("copier memory growth 100,000 / 10,000 documents: %.2f (counts 10x), "
             "%.0f bytes per further document\n",
             static_cast<double>(growth) / static_cast<double>(growth_at_10k),
             static_cast<double>(growth - growth_at_10k) * 1024.0 / 90000.0);
    }
  }
}
BENCHMARK(BM_CopyDatabaseIntoPostgres)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
