// Static files and conditional requests through curl, and the mapping of
// request paths into the web folder.
#include <string>

#include "base/raise_error.h"
#include "support/log_capture.h"
#include "web_test_server.h"

namespace {

using webtest::BodyOf;
using webtest::HeaderOf;
using webtest::WebTestServer;

// Serves files from a temporary web folder through a real server and checks the status lines,
// headers and bodies that curl receives. Put writes a file and pins its modification time, so that
// Last-Modified and If-Modified-Since can be compared with fixed dates. Head then returns just the
// status line and headers of a request. The tests cover plain delivery, conditional requests,
// refusals and a file of several megabytes.
class KvTransFilesTest : public ::testing::Test {
 protected:
  // A file with a fixed modification time, 2024-01-02 03:04:05 UTC.
  void Put(const WebTestServer& server, const std::string& name, const std::string& bytes) {
    std::string path = server.dir().WriteFile(name, bytes);
    // TZ=UTC keeps the stamp independent of the machine's time zone. The echo runs only if touch
    // succeeded, so "ok" proves the time was set.
    ASSERT_EQ(
        RunCommand("TZ=UTC touch -d '2024-01-02 03:04:05' " + ShellQuote(path) + " && echo ok"),
        "ok");
  }
  // Status line and headers of a request made with curl's options.
  std::string Head(const WebTestServer& server, const std::string& options,
                   const std::string& path) {
    // Headers go to standard output and the body to /dev/null, so the returned text starts with
    // the status line.
    return server.Curl("-D - -o /dev/null " + options + " " + ShellQuote(server.Url(path)));
  }
};

TEST_F(KvTransFilesTest, FilesGoOutWithTheirTypeTimeAndLength) {
  WebTestServer server("CACHE-CONTROL-MAX-AGE: 3600\n");
  Put(server, "a.txt", "hello");
  Put(server, "data.zzq", "raw");
  Put(server, "default.htm", "<p>start</p>");
  std::string head = Head(server, "", "/a.txt");
  EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
  EXPECT_EQ(HeaderOf(head, "Content-Type"), "text/plain");
  EXPECT_EQ(HeaderOf(head, "Content-Length"), "5");
  EXPECT_EQ(HeaderOf(head, "Last-Modified"), "Tue, 02 Jan 2024 03:04:05 GMT");
  EXPECT_EQ(HeaderOf(head, "Cache-Control"), "max-age=3600,must-revalidate");
  EXPECT_EQ(server.Curl(ShellQuote(server.Url("/a.txt"))), "hello");
  // A request for the folder itself is answered with its default.htm.
  EXPECT_EQ(server.Curl(ShellQuote(server.Url("/"))), "<p>start</p>");
  head = Head(server, "", "/data.zzq");
  EXPECT_EQ(HeaderOf(head, "Content-Type"), "") << head;  // unknown suffix: no type at all
  EXPECT_EQ(HeaderOf(head, "Content-Length"), "3");
}

TEST_F(KvTransFilesTest, IfModifiedSinceAnswers304OnlyForCurrentCopies) {
  WebTestServer server;
  Put(server, "a.txt", "hello");
  struct Case {
    const char* since;
    const char* status;
  } cases[] = {
      {"Tue, 02 Jan 2024 03:04:05 GMT", "HTTP/1.1 304 Not Modified\r\n"},
      {"Tue, 02 Jan 2024 05:04:05 +0200", "HTTP/1.1 304 Not Modified\r\n"},
      {"Tue, 02 Jan 2024 03:04:04 GMT", "HTTP/1.1 200 OK\r\n"},
      {"not a date", "HTTP/1.1 200 OK\r\n"},
  };
  // The file's time is 03:04:05 UTC. 05:04:05 +0200 is that same instant, so it also gives 304. A
  // copy one second older gets the file again, as does a date that can't be parsed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.since);
    std::string head =
        Head(server, "-H " + ShellQuote(std::string("If-Modified-Since: ") + c.since), "/a.txt");
    EXPECT_EQ(head.rfind(c.status, 0), 0u) << head;
    if (head.rfind("HTTP/1.1 304", 0) == 0) {
      EXPECT_EQ(HeaderOf(head, "Content-Length"), "0");
    }
  }
}

TEST_F(KvTransFilesTest, RefusedRequests) {
  ScopedLogCapture log;
  WebTestServer server;
  Put(server, "x.BS", "secret()");
  Put(server, "a.txt", "hello");
  Put(server, "d.bin", "raw");
  // Needed twice: /sub itself must be refused as a folder, and /sub/../%61.txt must resolve back
  // to a.txt, %61 being "a".
  std::filesystem::create_directories(server.dir().path() / "sub");
  struct Case {
    const char* options;
    const char* path;
    const char* status;
    const char* error;  // start of X-Error-Message, "" for none
  } cases[] = {
      {"", "/sub", "HTTP/1.1 403 Forbidden\r\n", ""},
      {"", "/x.BS", "HTTP/1.1 403 Forbidden\r\n", ""},
      {"-I", "/a.txt", "HTTP/1.1 200 OK\r\n", ""},  // HEAD: GET's head
      {"-X PUT", "/a.txt", "HTTP/1.1 405 Method Not Allowed\r\n", ""},
      {"-d x=1", "/d.bin", "HTTP/1.1 405 Method Not Allowed\r\n", ""},  // text files are pages
      {"", "/missing.txt", "HTTP/1.1 404 Not Found\r\n", ""},
      // Escaped separators and NUL never reach a handler; dot segments,
      // escaped or not, resolve inside the web folder.
      {"--path-as-is", "/a%2F..%2Fb", "HTTP/1.1 400 ", ""},
      {"--path-as-is", "/%2e%2e/etc/passwd", "HTTP/1.1 404 ", ""},
      {"", "/a.txt%00.png", "HTTP/1.1 400 ", ""},
      {"", "/x%5C..%5Ca.txt", "HTTP/1.1 400 ", ""},
      {"--path-as-is", "//etc/passwd", "HTTP/1.1 404 ", ""},
      {"--path-as-is", "/sub/../%61.txt", "HTTP/1.1 200 ", ""},
  };
  // curl resolves dot segments itself before sending, so the rows that test the server's own
  // handling of them pass --path-as-is.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.options) + " " + c.path);
    std::string head = Head(server, c.options, c.path);
    EXPECT_EQ(head.rfind(c.status, 0), 0u) << head;
    EXPECT_EQ(HeaderOf(head, "X-Error-Message").rfind(c.error, 0), 0u) << head;
  }
  // Head throws the body away, so the text of the error page needs a request of its own.
  EXPECT_NE(server.Curl(ShellQuote(server.Url("/missing.txt"))).find("404 - Not found"),
            std::string::npos);
}

TEST_F(KvTransFilesTest, LargeFilesArriveWhole) {
  WebTestServer server;
  std::string big;
  big.reserve(3 * 1048576 + 7);
  // Makes 3145735 bytes of repeating a to z. 1048576 leaves a remainder of 22 when divided by 26,
  // so a block repeated or misplaced by one mebibyte would show different letters.
  for (size_t i = 0; big.size() < 3 * 1048576 + 7; ++i) big += static_cast<char>('a' + i % 26);
  Put(server, "big.bin", big);
  TempDir out;
  std::string target = (out.path() / "got").string();
  // The body goes straight to a file, leaving only the headers in the returned text.
  std::string head = server.Curl("-D - -o " + ShellQuote(target) + " " + server.Url("/big.bin"));
  EXPECT_EQ(HeaderOf(head, "Content-Length"), std::to_string(big.size()));
  // cmp exits with zero only when both files match byte for byte, and only then is "same" printed.
  EXPECT_EQ(RunCommand("cmp " + ShellQuote(target) + " " +
                       ShellQuote((server.dir().path() / "big.bin").string()) + " && echo same"),
            "same");
}

}  // namespace
