// The program itself: an "FTI" database opens its own index by the time a
// page first uses it (the start opens it) and the stop flushes it; a file
// another process holds stops the program, untouched.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "net/net_test_peer.h"
#include "support/command_peer.h"
#include "support/temp_dir.h"

namespace {

class FtProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bin = getenv("TARVO_BIN");
    ASSERT_NE(bin, nullptr);
    bin_ = bin;
    std::filesystem::create_directories(dir_.path() / "web");
    std::filesystem::create_directories(dir_.path() / "store");
    dir_.WriteFile("web/default.htm", "<p><%= DefaultDb %></p>");
  }

  // Starts the program, asks for the page (which obtains the database),
  // then stops it with SIGTERM; before is run while it serves.
  std::string Run(const std::string& before) {
    const uint16_t port = nettest::FreePort();
    const std::string ini = dir_.WriteFile(
        "Tarvo.ini", "APP-ID: fttest\nPORT: " + std::to_string(port) + "\nWEB-DIR: " +
                         (dir_.path() / "web").string() + "\nLOG-DIR: " +
                         (dir_.path() / "logs").string() +
                         "\nDEFAULT-DATABASE: ftdb\nFTI: ftdb\nDB-DIR: ftdb " +
                         (dir_.path() / "store").string() + "\n");
    // The first answer may take long on a busy machine: up to two minutes.
    return RunCommand(before + bin_ + "/tarvo -ini=" + ShellQuote(ini) + " /u >" +
                      ShellQuote((dir_.path() / "out").string()) + " 2>&1 & pid=$!; " +
                      "for i in $(seq 2400); do body=$(curl -s http://127.0.0.1:" +
                      std::to_string(port) +
                      "/) && break; kill -0 $pid 2>/dev/null || break; sleep 0.05; done; "
                      "echo \"$body\"; " +
                      "kill -TERM $pid 2>/dev/null; wait $pid; echo rc=$?");
  }
  std::string Data() const { return (dir_.path() / "store" / "ft" / "data.xft").string(); }
  std::string Output() const {
    return dir_.ReadFile("out") +
           RunCommand("cat " + ShellQuote((dir_.path() / "logs").string()) + "/*.log");
  }

  TempDir dir_;
  std::string bin_;
};

TEST_F(FtProgramTest, IndexOpensOnFirstUseAndTheStopFlushesIt) {
  ASSERT_EQ(Run(""), "<p>ftdb</p>\nrc=0") << Output();
  const std::string bytes = dir_.ReadFile("store/ft/data.xft");
  ASSERT_GE(bytes.size(), 4096u) << Output();
  EXPECT_EQ(bytes.substr(0, 4), "XMFT");
  EXPECT_EQ(bytes[36], 0) << "open flag";
  EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / "store" / "ft" / "queue"));

  // Another process holds the file: the program stops at once with 1,
  // naming the file and its holder.
  const std::string holder = "python3 -c " +
                             ShellQuote("import fcntl,sys,time\nf=open(sys.argv[1],'r+')\n"
                                        "fcntl.flock(f,fcntl.LOCK_EX)\nprint('held',flush=True)\n"
                                        "time.sleep(600)") +
                             " " + ShellQuote(Data()) + " >" +
                             ShellQuote((dir_.path() / "held").string()) + " & holder=$!; " +
                             "for i in $(seq 2400); do grep -q held " +
                             ShellQuote((dir_.path() / "held").string()) +
                             " 2>/dev/null && break; sleep 0.05; done; ";
  const std::string flushed = dir_.ReadFile("store/ft/data.xft");
  const auto written = std::filesystem::last_write_time(Data());
  EXPECT_EQ(Run(holder + "trap 'kill $holder' EXIT; "), "\nrc=1") << Output();
  EXPECT_EQ(Output().find("Error loading FT index"), std::string::npos) << Output();
  EXPECT_NE(Output().find(Data() + " is in use by process "), std::string::npos) << Output();
  // Not opened, so neither the open's header nor the stop's flush wrote.
  EXPECT_EQ(dir_.ReadFile("store/ft/data.xft"), flushed);
  EXPECT_EQ(std::filesystem::last_write_time(Data()), written);
}

// The main road in the program: a page saves a document of the "FTI"
// database, which writes its queue file; the indexing thread takes it and
// a doc-contains query finds the document. After a SIGTERM the index is
// closed cleanly and the next start finds the document without a rebuild.
TEST_F(FtProgramTest, SavedDocumentIsFoundAfterTheThreadIndexedIt) {
  dir_.WriteFile("web/save.htm",
                 "<% var d = OpenDocFromStr('<note><title>Quarterly</title>"
                 "<body>Hello indexed world</body></note>'); "
                 "d.Save('x-local://ftdb/objects/0000/42.xml'); %>saved");
  dir_.WriteFile("web/find.htm",
                 "<% var n = 0; for (id in XQuery(\"for $i in (41, 42) where "
                 "doc-contains($i, 'ftdb', 'indexed') return $i\")) n++; %><%= n %>");
  const uint16_t port = nettest::FreePort();
  const std::string ini = dir_.WriteFile(
      "Tarvo.ini", "APP-ID: fttest\nPORT: " + std::to_string(port) + "\nWEB-DIR: " +
                       (dir_.path() / "web").string() + "\nLOG-DIR: " +
                       (dir_.path() / "logs").string() +
                       "\nDEFAULT-DATABASE: ftdb\nFTI: ftdb\nDB-DIR: ftdb " +
                       (dir_.path() / "store").string() + "\nDATA-DB: ftdb\n");
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  // Polls a page until its body is want (two minutes on a busy machine).
  auto poll = [&](const std::string& page, const std::string& want) {
    return "for i in $(seq 2400); do body=$(curl -s " + base + page + ") && [ \"$body\" = " +
           ShellQuote(want) + " ] && break; sleep 0.05; done; echo \"$body\"; ";
  };
  auto run = [&](const std::string& pages) {
    return RunCommand(bin_ + "/tarvo -ini=" + ShellQuote(ini) + " /u >>" +
                      ShellQuote((dir_.path() / "out").string()) + " 2>&1 & pid=$!; " + pages +
                      "kill -TERM $pid; wait $pid; echo rc=$?");
  };
  // A first start makes the index; the second finds it closed cleanly and
  // needs no rebuild, so only the queue can bring the saved words in.
  ASSERT_EQ(run(poll("/", "<p>ftdb</p>")), "<p>ftdb</p>\nrc=0") << Output();
  // The save writes its entry before the store and again after it: the
  // second may still wait for the thread when the document is found.
  const std::string queue = (dir_.path() / "store" / "ft" / "queue").string();
  const std::string drained = "for i in $(seq 2400); do [ -z \"$(ls " + ShellQuote(queue) +
                              ")\" ] && break; sleep 0.05; done; ";
  ASSERT_EQ(run(poll("/save.htm", "saved") + poll("/find.htm", "1") + drained),
            "saved\n1\nrc=0")
      << Output();
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path() / "store" / "ft" / "queue"));
  EXPECT_EQ(dir_.ReadFile("store/ft/data.xft")[36], 0) << "open flag";
  // The restart reads the closed index as it is (once a page has obtained
  // the database): the word is there at once.
  EXPECT_EQ(run(poll("/", "<p>ftdb</p>") + "curl -s " + base + "/find.htm; echo; "),
            "<p>ftdb</p>\n1\nrc=0")
      << Output();
  EXPECT_EQ(Output().find("FT error"), std::string::npos) << Output();
}

// A program in windows-1251: only the bytes its class table marks join a
// word, so the no-break space (0xA0) between two Cyrillic words splits
// them, and the second is found by itself. The pages are windows-1251
// bytes, as iconv writes them.
TEST_F(FtProgramTest, CyrillicWordsOfAWindows1251ProgramAreFound) {
  const std::string save_page = dir_.WriteFile(
      "save.utf8",
      "<% var d = OpenDocFromStr('<note><title>Q</title><body>привет\u00A0мир</body></note>'); "
      "d.Save('x-local://ftdb/objects/0000/42.xml'); %>saved");
  const std::string find_page = dir_.WriteFile(
      "find.utf8",
      "<% var n = 0; for (id in XQuery(\"for $i in (41, 42) where "
      "doc-contains($i, 'ftdb', 'мир') return $i\")) n++; %><%= n %>");
  for (const auto& [from, to] :
       {std::pair{save_page, "save.htm"}, std::pair{find_page, "find.htm"}}) {
    ASSERT_EQ(RunCommand("iconv -f UTF-8 -t WINDOWS-1251 " + ShellQuote(from) + " > " +
                         ShellQuote((dir_.path() / "web" / to).string()) + " && echo ok"),
              "ok");
  }
  const uint16_t port = nettest::FreePort();
  const std::string ini = dir_.WriteFile(
      "Tarvo.ini", "APP-ID: fttest\nLANGUAGE: ru\nCHARSET: windows-1251\nPORT: " +
                       std::to_string(port) + "\nWEB-DIR: " + (dir_.path() / "web").string() +
                       "\nLOG-DIR: " + (dir_.path() / "logs").string() +
                       "\nDEFAULT-DATABASE: ftdb\nFTI: ftdb\nDB-DIR: ftdb " +
                       (dir_.path() / "store").string() + "\nDATA-DB: ftdb\n");
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  auto poll = [&](const std::string& page, const std::string& want) {
    return "for i in $(seq 2400); do body=$(curl -s " + base + page + ") && [ \"$body\" = " +
           ShellQuote(want) + " ] && break; sleep 0.05; done; echo \"$body\"; ";
  };
  EXPECT_EQ(RunCommand(bin_ + "/tarvo -ini=" + ShellQuote(ini) + " /u >>" +
                       ShellQuote((dir_.path() / "out").string()) + " 2>&1 & pid=$!; " +
                       poll("/save.htm", "saved") + poll("/find.htm", "1") +
                       "kill -TERM $pid; wait $pid; echo rc=$?"),
            "saved\n1\nrc=0")
      << Output();
}

// Ten cycles of posts and deletions ended by SIGKILL against the real
// program (tests/fixtures/fulltext/ft_kill_cycle.py): after every restart
// and drained queue the index file passes the reader's check, every stored
// document, its save answered or not, is found by each of its words, and no
// document is found by a word it does not hold or after its deletion.
TEST_F(FtProgramTest, KillCyclesLoseAndFalsifyNothing) {
  const char* fixtures = getenv("TARVO_FIXTURES");
  ASSERT_NE(fixtures, nullptr);
  const std::string dir = std::string(fixtures) + "/fulltext/";
  const std::string out = RunCommand(
      "python3 " + ShellQuote(dir + "ft_kill_cycle.py") + " " + ShellQuote(bin_) + " " +
      ShellQuote((dir_.path() / "kill").string()) + " " + std::to_string(nettest::FreePort()) +
      " " + ShellQuote(dir + "ft_index_reader.py") + " 10 2>&1");
  EXPECT_NE(out.find("\ncycles 10 ok"), std::string::npos)
      << out << "\n"
      << RunCommand("cat " + ShellQuote((dir_.path() / "kill" / "logs").string()) +
                    "/*.log | grep -v 'cannot be optimized' | tail -40");
}

}  // namespace
