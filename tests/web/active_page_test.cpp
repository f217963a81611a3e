// Pages through the page cache, served with curl: script pages with their
// parameters, cached text with 304 and deflate, reloads on file change.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "util/bm_url.h"
#include "util/content_type.h"
#include "web/page_cache.h"
#include "web/web_settings.h"
#include "web_test_server.h"

namespace {

using webtest::HeaderOf;
using webtest::WebTestServer;

std::atomic<uint64_t> fake_ticks{1000};

class ActivePageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GetPageCache().Clear();
    GetPageCache().tick = [] { return fake_ticks.load(); };
  }
  void TearDown() override {
    GetPageCache().tick = nullptr;
    GetServerSettings().dynObjectCompression = false;
  }
  static void Put(const WebTestServer& server, const std::string& name, const std::string& bytes,
                  const char* time = "2024-01-02 03:04:05") {
    std::string path = server.dir().WriteFile(name, bytes);
    ASSERT_EQ(RunCommand("TZ=UTC touch -d '" + std::string(time) + "' " + ShellQuote(path) +
                         " && echo ok"),
              "ok");
  }
  static std::string Get(const WebTestServer& server, const std::string& path,
                         const std::string& options = "") {
    return server.Curl(options + " " + ShellQuote(server.Url(path)));
  }
};

TEST_F(ActivePageTest, ScriptPagesReadTheirParameters) {
  WebTestServer server;
  Put(server, "hello.htm", "<p><%= Request.Query.name %>|<%= Request.QueryString.x %></p>");
  EXPECT_EQ(Get(server, "/hello.htm?name=abc&x=a+b%2Bc"), "<p>abc|a b+c</p>");
  Put(server, "form.htm", "<%= Request.Query.a %>,<%= Request.Form.a %>");
  EXPECT_EQ(Get(server, "/form.htm?a=q", "-d a=f"), "f,f");
  // Form fields come first; a charset parameter right after the type is
  // recognised, a blank before it makes another media type.
  Put(server, "q.htm", "<%= Request.Query.a %>");
  EXPECT_EQ(Get(server, "/q.htm?a=q",
                "-d a=f -H 'Content-Type: application/x-www-form-urlencoded;charset=utf-8'"),
            "f");
  EXPECT_EQ(Get(server, "/q.htm?a=q",
                "-d a=f -H 'Content-Type: application/x-www-form-urlencoded ;charset=utf-8'"),
            "q");
  // A ".js" file is text, not a page, even with a script marker.
  Put(server, "x.js", "var a = '<%= 1 %>';");
  EXPECT_EQ(Get(server, "/x.js"), "var a = '<%= 1 %>';");
}

TEST_F(ActivePageTest, OneLoadPerFileChangeAfterTheRecheckWindow) {
  WebTestServer server;
  Put(server, "p.htm", "<%= 'old' %>");
  EXPECT_EQ(Get(server, "/p.htm"), "old");
  EXPECT_EQ(Get(server, "/p.htm"), "old");
  EXPECT_EQ(GetPageCache().LoadCount(), 1u);
  Put(server, "p.htm", "<%= 'new' %>", "2024-01-02 03:04:06");
  fake_ticks += PageCache::kRecheckMs;
  EXPECT_EQ(Get(server, "/p.htm"), "old");  // still within the window
  fake_ticks += 1;
  EXPECT_EQ(Get(server, "/p.htm"), "new");
  // An older copy put back counts as a change too.
  Put(server, "p.htm", "<%= 'older' %>", "2020-01-01 00:00:00");
  fake_ticks += PageCache::kRecheckMs + 1;
  EXPECT_EQ(Get(server, "/p.htm"), "older");
  EXPECT_EQ(GetPageCache().LoadCount(), 3u);
}

TEST_F(ActivePageTest, CachedTextAnswers304ForItsExactTime) {
  WebTestServer server;
  Put(server, "t.htm", "plain text");
  struct Case {
    const char* since;
    const char* status;
  } cases[] = {
      {"Tue, 02 Jan 2024 03:04:05 GMT", "HTTP/1.1 304 Not Modified\r\n"},
      {"Tue, 02 Jan 2024 03:04:04 GMT", "HTTP/1.1 200 OK\r\n"},
  };
  for (const Case& c : cases) {
    std::string head =
        Get(server, "/t.htm",
            "-D - -o /dev/null -H " + ShellQuote(std::string("If-Modified-Since: ") + c.since));
    EXPECT_EQ(head.rfind(c.status, 0), 0u) << head;
  }
}

TEST_F(ActivePageTest, DeflatedCopyOnlyForClientsThatAcceptIt) {
  WebTestServer server;
  GetServerSettings().dynObjectCompression = true;
  std::string text;
  for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + "\n";
  text += "end";
  Put(server, "big.htm", text);
  EXPECT_EQ(HeaderOf(Get(server, "/big.htm", "-D - -o /dev/null --compressed"), "Content-Encoding"),
            "deflate");
  EXPECT_EQ(Get(server, "/big.htm", "--compressed"), text);
  EXPECT_EQ(HeaderOf(Get(server, "/big.htm", "-D - -o /dev/null"), "Content-Encoding"), "");
  EXPECT_EQ(Get(server, "/big.htm"), text);
}

TEST_F(ActivePageTest, ModuleModeRefusesVbScriptPages) {
  WebTestServer server;
  Put(server, "vb.htm", "<SCRIPT Language=VBScript>x</SCRIPT>");
  EXPECT_EQ(Get(server, "/vb.htm"), "<SCRIPT Language=VBScript>x</SCRIPT>");
  GetPageCache().Clear();
  // Stands in for the request layer (src/request), which sets the real hook in the program.
  GetWebAppHooks().app_module_mode = [] { return true; };
  std::string head = Get(server, "/vb.htm", "-D - -o /dev/null");
  EXPECT_EQ(HeaderOf(head, "X-Error-Message").rfind("Prohibited by security policy", 0), 0u)
      << head;
}

TEST_F(ActivePageTest, FailureAfterTheHeadIsWrittenInBold) {
  WebTestServer server;
  Put(server, "fail.htm", "<% Response.Write('x'); Response.Flush(); nosuch(); %>");
  std::string body = Get(server, "/fail.htm");
  EXPECT_NE(body.find("<b>"), std::string::npos) << body;
}

}  // namespace

namespace {

// Readers keep sending the text of their snapshot while other threads
// reload the same entry: ASan proves no reader sees freed bytes.
TEST(PageCacheTest, ReloadsWhileOthersReadStayValid) {
  TempDir dir;
  std::string path = dir.WriteFile("r.htm", std::string(4000, 'a'));
  BmUrl url = FilePathToFileUrl(path.c_str());
  PageCache cache;
  std::atomic<uint64_t> ticks{0};
  static std::atomic<uint64_t>* clock;
  clock = &ticks;
  cache.tick = [] { return clock->fetch_add(PageCache::kRecheckMs + 1); };
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 60; ++i) {
        if (t < 2) {
          std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() -
                                                     std::chrono::seconds(i * 7 + t));
        }
        PageRef page;
        if (cache.Load(nullptr, url, false, &page) != 0) {
          failed = true;
          continue;
        }
        uint64_t sum = 0;
        for (uint64_t k = 0; k < page->text.length; ++k) sum += page->text.data[k];
        if (sum != 4000u * 'a') failed = true;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(failed);
  EXPECT_GT(cache.LoadCount(), 1u);
}

// The per-thread memory of types by suffix answers what the suffix table
// answers, including after more suffixes than it keeps and for paths whose
// last dot is not a suffix.
TEST(ContentTypeOfPathTest, AgreesWithTheSuffixTable) {
  const char* const paths[] = {"/a/page.htm",   "/a/PAGE.HTM",  "/a/b.HtMl",
                               "/f.css",        "/f.js",        "/f.png",
                               "/f.jpg",        "/f.gif",       "/f.xml",
                               "/f.json",       "/f.pdf",       "/f.txt",
                               "/f.zip",        "/f.bin",       "/f.svg",
                               "/noext",        "/dir.d/noext", "/dir.htm/",
                               "/x.",           ".htm",         "/a/b.verylongsuffixname",
                               "/a/b.page.htm", "/a/b.htm.bak", "/f.ico",
                               "/f.woff2",      "/f.mp4",       "/f.HTM",
                               "/f.tar.gz"};
  for (int round = 0; round < 2; ++round) {
    for (const char* path : paths) {
      const BmStr text = BmStr::FromText(path);
      EXPECT_STREQ(ContentTypeOfPath(text).Text(), ContentTypeForPath(text).Text()) << path;
    }
  }
}

}  // namespace
