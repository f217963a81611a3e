/*
 * Tests how a URL gets from its text to a handler: mappings rewrite its prefix, the scheme is
 * looked up in a table, and the handler found there loads, stores, lists or converts it to a file
 * path. The fixture rebuilds the shared scheme and mapping tables for each test, with the file
 * scheme and a load-only "http" as the start. Most tests then work on real files in a temporary
 * folder and check the status, the raised message and what is left on disk.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/raise_error.h"
#include "base/t_file.h"
#include "base/t_read_buf_file.h"
#include "base/text_state.h"
#include "host/disk_service_hooks.h"
#include "support/command_peer.h"
#include "support/log_capture.h"
#include "util/bm_url.h"
#include "util/file_url_scheme.h"
#include "util/url_mapping.h"
#include "util/url_scheme_table.h"

namespace {

BmUrl Url(const std::string& text) {
  BmUrl url;
  EXPECT_EQ(url.Parse(text.c_str(), BmUrl::Empty()), 0) << text;
  return url;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reads the whole stream and closes it.
std::string Drain(TFile* stream) {
  BmStr text;
  EXPECT_EQ(stream->ReadAllToStr(&text, false), 0);
  // Streams from Load are finished with Close; the tests neither delete them nor use them
  // afterwards.
  EXPECT_EQ(stream->Close(), 0);
  return StrBytes(text);
}

// A load handler in the form the scheme table expects: it creates the stream for the caller and
// fills in the content type. It writes to info without a check, so info must not be null.
int LoadOnly(const BmUrl&, const UrlLoadOptions&, TFile** out, UrlResourceInfo* info) {
  static const char kBody[] = "remote";
  *out = new TReadBufFile(kBody, sizeof kBody - 1);
  info->contentType = BmStr::FromText("text/plain");
  return 0;
}

int ListTwo(const BmUrl& url, TArray<BmUrl*>* out) {
  for (const char* name : {"a", "b"}) {
    auto* item = new BmUrl();
    EXPECT_EQ(item->Parse(name, url), 0);
    EXPECT_EQ(out->Append(item), 0);
  }
  return 0;
}

class UrlSchemeTest : public testing::Test {
 protected:
  void SetUp() override {
    InstallDiskServiceHooks();
    // The tables outlive a test, and registering a scheme twice is refused, so they are emptied
    // before the two start schemes go in.
    ResetUrlSchemesForTest();
    ClearUrlMappingsForTest();
    ASSERT_EQ(RegisterFileUrlScheme(), 0);
    ASSERT_EQ(RegisterUrlScheme("http", &LoadOnly, nullptr, nullptr, nullptr, nullptr), 0);
  }
  void TearDown() override {
    ResetUrlSchemesForTest();
    ClearUrlMappingsForTest();
  }

  // An empty name gives the folder itself with a trailing separator, since path / "" appends one.
  // The mapping tests need that form as a prefix replacement.
  BmUrl FileUrl(const std::string& name) const {
    return FilePathToFileUrl((dir_.path() / name).string().c_str());
  }

  TempDir dir_;
};

TEST_F(UrlSchemeTest, RegistrationRules) {
  // 3 answers both a name that is already taken and a registration without a single handler.
  EXPECT_EQ(RegisterUrlScheme("file", &LoadOnly, nullptr, nullptr, nullptr, nullptr), 3);
  EXPECT_EQ(RegisterUrlScheme("none", nullptr, nullptr, nullptr, nullptr, nullptr), 3);
  for (const char* name : {"https", "x-app", "x-local", "x-db-obj", "x5", "x6"}) {
    EXPECT_EQ(RegisterUrlScheme(name, &LoadOnly, nullptr, nullptr, nullptr, nullptr), 0) << name;
  }
  // The two schemes from SetUp and these six fill the table's 8 places; the ninth is refused and
  // cannot be found afterwards.
  EXPECT_EQ(UrlSchemeCount(), 8u);
  EXPECT_EQ(RegisterUrlScheme("ninth", &LoadOnly, nullptr, nullptr, nullptr, nullptr), 3);
  EXPECT_EQ(UrlSchemeCount(), 8u);
  EXPECT_EQ(FindUrlScheme(BmStr::FromText("ninth")), nullptr);
  EXPECT_NE(FindUrlScheme(BmStr::FromText("x-db-obj")), nullptr);
  // Scheme names are matched by case, which is also why FILE: counts as unknown in the next test.
  EXPECT_EQ(FindUrlScheme(BmStr::FromText("HTTP")), nullptr);
}

TEST_F(UrlSchemeTest, DispatchFailuresTable) {
  struct Case {
    const char* url;
    const char* operation;
    int status;
    const char* message;  // null: nothing raised
  };
  // The same lack of a handler is answered differently by operation. Listing under the registered
  // "file" raises a message with 8, while listing under the unregistered "gopher" gives a silent
  // 3; a path request gives 8 with the same wording for "http" and "gopher".
  const Case cases[] = {
      {"FILE:///tmp/x", "load", 8, "Unknown url scheme: FILE"},
      {"nowhere/x", "load", 8, "Empty url scheme"},
      {"http://h/x", "path", 8, "Unable to map url with http schema to a file path"},
      {"gopher://h/x", "path", 8, "Unable to map url with gopher schema to a file path"},
      {"nowhere/x", "path", 8, "Empty url"},
      {"file:///tmp/", "list", 8, "Not supported for this url scheme"},
      {"gopher://h/x", "list", 3, nullptr},
      {"http://h/x", "put", 3, nullptr},
      {"gopher://h/x", "put", 3, nullptr},
      {"nowhere/x", "put", 3, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.operation << " " << c.url);
    // Rows with a null message expect an empty text, so what the row before raised has to go
    // first.
    ClearThreadError();
    ScopedLogCapture log;
    const BmUrl url = Url(c.url);
    int status = 0;
    const std::string op = c.operation;
    if (op == "load") {
      TFile* stream = nullptr;
      status = url.Load(UrlLoadOptions{}, &stream);
      EXPECT_EQ(stream, nullptr);
    } else if (op == "path") {
      BmStr path;
      status = url.ToFilePath(&path);
    } else if (op == "list") {
      TArray<BmUrl*> urls;
      status = url.Enumerate(&urls);
    } else {
      TReadBufFile body("x", 1);
      status = url.Put(&body);
    }
    EXPECT_EQ(status, c.status);
    EXPECT_STREQ(GetLastRaisedMessageForTest(), c.message != nullptr ? c.message : "");
    if (std::string(c.url) == "nowhere/x" && op == "load") {
      // The log line adds the URL to the raised message. The parsed path is printed with a leading
      // slash, though the input had none.
      EXPECT_EQ(log.TextsOf(""), std::vector<std::string>{"Empty url scheme: /nowhere/x"});
    }
  }
}

TEST_F(UrlSchemeTest, OtherSchemesAndFilePathsByScheme) {
  ASSERT_EQ(RegisterUrlScheme("x-list", &LoadOnly, nullptr, nullptr, nullptr, &ListTwo), 0);
  TFile* stream = nullptr;
  UrlResourceInfo info;
  ASSERT_EQ(Url("http://h/x").Load(UrlLoadOptions{}, &stream, &info), 0);
  EXPECT_EQ(Drain(stream), "remote");
  EXPECT_EQ(StrBytes(info.contentType), "text/plain");
  // LoadOnly leaves info.url alone, so it is Load that fills it in.
  EXPECT_EQ(StrBytes(info.url.ToText()), "http://h/x");

  TArray<BmUrl*> urls;
  ASSERT_EQ(Url("x-list://h/dir/").Enumerate(&urls), 0);
  ASSERT_EQ(urls.count, 2u);
  EXPECT_EQ(StrBytes(urls[1]->ToText()), "x-list://h/dir/b");
  FreeUrlArray(&urls);

  BmUrl url;
  // An empty scheme name selects "file". The percent sign must be escaped, or decoding would take
  // it for the start of an escape; the blank stays as it is.
  ASSERT_EQ(FilePathToUrlByScheme("/data/a b%.txt", "", &url), 0);
  EXPECT_EQ(StrBytes(url.ToText()), "file:///data/a b%25.txt");
  // "http" was registered without a handler for this direction.
  EXPECT_EQ(FilePathToUrlByScheme("/data/x", "http", &url), 3);

  BmStr path;
  // A single letter before the colon is a drive, not a scheme, so both forms come back unchanged.
  ASSERT_EQ(UrlOrPathToFilePath("c:\\dir\\x.txt", BmUrl::Empty(), &path), 0);
  EXPECT_EQ(StrBytes(path), "c:\\dir\\x.txt");
  ASSERT_EQ(UrlOrPathToFilePath("c:x", BmUrl::Empty(), &path), 0);
  EXPECT_EQ(StrBytes(path), "c:x");
  // The relative part replaces "page.htm" in the base, and %20 is decoded on the way to a file
  // path.
  ASSERT_EQ(UrlOrPathToFilePath("sub/x%20y.txt", Url("file:///srv/app/page.htm"), &path), 0);
  EXPECT_EQ(StrBytes(path), "/srv/app/sub/x y.txt");
}

TEST_F(UrlSchemeTest, FileSchemeLoadsPutsAndDeletes) {
  ScopedTextState utf8(65001, false, false);
  dir_.WriteFile("page.htm", "<p>hi</p>");
  TFile* stream = nullptr;
  UrlResourceInfo info;
  UrlLoadOptions cached;
  cached.read_cache = 1;
  ASSERT_EQ(FileUrl("page.htm").Load(cached, &stream, &info), 0);
  EXPECT_EQ(Drain(stream), "<p>hi</p>");
  EXPECT_EQ(StrBytes(info.contentType), "text/html");
  // Load does not report a modification time here; StatFile below does.
  EXPECT_EQ(info.hasModTime, 0);

  UrlResourceInfo stat;
  ASSERT_EQ(FileUrl("page.htm").StatFile(&stat), 0);
  EXPECT_EQ(stat.hasModTime, 1);
  EXPECT_GE(stat.modTime.year, 2024);
  EXPECT_EQ(StrBytes(stat.contentType), "text/html");

  TReadBufFile body("new body", 8);
  ASSERT_EQ(FileUrl("out.txt").Put(&body), 0);
  EXPECT_EQ(ReadFile(dir_.path() / "out.txt"), "new body");
  // An empty stream and a null one differ: the first leaves a file of 0 bytes, the second deletes
  // the file.
  TReadBufFile empty("", 0);
  ASSERT_EQ(FileUrl("out.txt").Put(&empty), 0);
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "out.txt"));
  EXPECT_EQ(ReadFile(dir_.path() / "out.txt"), "");
  ASSERT_EQ(FileUrl("out.txt").Put(nullptr), 0);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "out.txt"));

  ASSERT_EQ(FileUrl("t1.txt").PutText(BmStr::FromText("abc")), 0);
  // The UTF-8 text state puts the 3-byte mark EF BB BF in front, and a text that already starts
  // with it, as in t2.txt, does not get a second one. The literal is split because "a", "b" and
  // "c" would otherwise be read as part of the hex escape.
  EXPECT_EQ(ReadFile(dir_.path() / "t1.txt"),
            "\xEF\xBB\xBF"
            "abc");
  ASSERT_EQ(FileUrl("t2.txt").PutText(BmStr::FromText("\xEF\xBB\xBF"
                                                      "abc")),
            0);
  EXPECT_EQ(ReadFile(dir_.path() / "t2.txt"),
            "\xEF\xBB\xBF"
            "abc");
  {
    // Under code page 1251 the text is stored without a mark.
    ScopedTextState cyrillic(1251, false, false);
    ASSERT_EQ(FileUrl("t3.txt").PutText(BmStr::FromText("abc")), 0);
  }
  EXPECT_EQ(ReadFile(dir_.path() / "t3.txt"), "abc");

  EXPECT_EQ(FileUrl("missing.txt").Load(UrlLoadOptions{}, &stream), 20);
}

// A file URL may not leave its folder, however the dots or separators are
// written; nothing is opened, written or deleted.
TEST_F(UrlSchemeTest, FileSchemeRefusesEscapesFromTheFolder) {
  std::filesystem::create_directory(dir_.path() / "pub");
  dir_.WriteFile("secret.txt", "secret");
  const std::string base = FileUrl("pub").ToText().Text();
  const std::string host_message = "Invalid url hostname";
  const std::string path_message = "Special path elements are prohibited in url";
  struct Case {
    std::string url;
    std::string message;
  };
  // The target sits beside "pub", one level up. Each path row spells the dots, the separator or a
  // 0 byte another way, so the check has to work on the decoded path, with backslash counted as a
  // separator. The last two rows put the dots where the host name stands.
  const Case cases[] = {
      {base + "/../secret.txt", path_message},
      {base + "/%2e%2e/secret.txt", path_message},
      {base + "/%2E%2e/secret.txt", path_message},
      {base + "/.%2e/secret.txt", path_message},
      {base + "/..%2fsecret.txt", path_message},
      {base + "/..%5Csecret.txt", path_message},
      {base + "/%u002e%u002e/secret.txt", path_message},
      {base + "/..\\secret.txt", path_message},
      {base + "/x.txt%00/../../secret.txt", path_message},
      {base + "/secret.txt%00.htm", path_message},
      {"file://../etc/passwd", host_message},
      {"file://.hidden/x", host_message},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    BmUrl url;
    // Parsing accepts these URLs; the refusal comes when one is used.
    ASSERT_EQ(url.Parse(c.url.c_str(), BmUrl::Empty()), 0);
    TFile* stream = nullptr;
    EXPECT_EQ(url.Load(UrlLoadOptions{}, &stream), 8);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(GetLastRaisedMessageForTest(), c.message);
    TReadBufFile body("x", 1);
    EXPECT_EQ(url.Put(&body), 8);
    // Put with null would delete the file, so it has to pass the same check as a store.
    EXPECT_EQ(url.Put(nullptr), 8);
  }
  EXPECT_EQ(ReadFile(dir_.path() / "secret.txt"), "secret");
  // Dots inside a name are no special element.
  dir_.WriteFile("pub/a..b.txt", "ok");
  TFile* stream = nullptr;
  ASSERT_EQ(Url(base + "/a..b.txt").Load(UrlLoadOptions{}, &stream), 0);
  EXPECT_EQ(Drain(stream), "ok");
}

// The application's path check is asked with the decoded path before any
// load, store, delete or path; a refusal touches nothing.
TEST_F(UrlSchemeTest, FileSchemeAsksTheApplicationsPathCheck) {
  dir_.WriteFile("kept.txt", "kept");
  // Static because the lambda below captures nothing and can reach only such a variable.
  static std::vector<std::string> asked;
  asked.clear();
  // Stands in for the application (src/app), which sets the real hook in the program.
  GetFileSchemeHooks().check_path_allowed = [](const BmStr& path) {
    asked.push_back(StrBytes(path));
    // The check's own status, 21 here, is handed through unchanged to the caller of Load, Put,
    // ToFilePath and StatFile.
    return StrBytes(path).find("/kept") != std::string::npos ? 21 : 0;
  };
  TFile* stream = nullptr;
  EXPECT_EQ(FileUrl("kept.txt").Load(UrlLoadOptions{}, &stream), 21);
  EXPECT_EQ(stream, nullptr);
  TReadBufFile body("x", 1);
  EXPECT_EQ(FileUrl("kept.txt").Put(&body), 21);
  EXPECT_EQ(FileUrl("kept.txt").Put(nullptr), 21);
  BmStr path;
  // Written by hand with %20 because FileUrl would leave the blank unescaped, and the point is
  // that the check sees the decoded name.
  EXPECT_EQ(Url("file://" + dir_.path().string() + "/kept%20new.txt").ToFilePath(&path), 21);
  EXPECT_TRUE(path.IsEmpty());
  EXPECT_EQ(asked.back(), (dir_.path() / "kept new.txt").string());  // decoded
  UrlResourceInfo info;
  EXPECT_EQ(FileUrl("kept.txt").StatFile(&info), 21);
  EXPECT_EQ(ReadFile(dir_.path() / "kept.txt"), "kept");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "kept new.txt"));
  // The same body is used again: it still yields its "x", which shows that the refused Put did not
  // read from it.
  ASSERT_EQ(FileUrl("other.txt").Put(&body), 0);  // an allowed path works
  EXPECT_EQ(ReadFile(dir_.path() / "other.txt"), "x");
  // The fixture does not reset these hooks, so the defaults go back here, or later tests would
  // still be asked.
  GetFileSchemeHooks() = FileSchemeHooks();
}

TEST_F(UrlSchemeTest, MappingsRewriteBeforeDispatch) {
  dir_.WriteFile("page.htm", "mapped page");
  // "x-app" is not a registered scheme, so these calls can work only because the mapping is
  // applied before the scheme is looked up.
  ASSERT_EQ(AddUrlMapping(Url("x-app://m/"), FileUrl("")), 0);
  TFile* stream = nullptr;
  UrlResourceInfo info;
  ASSERT_EQ(Url("x-app://m/page.htm").Load(UrlLoadOptions{}, &stream, &info), 0);
  EXPECT_EQ(Drain(stream), "mapped page");
  // The caller gets back the URL that was asked for, not the mapped one, while the content type
  // comes from the mapped file.
  EXPECT_EQ(StrBytes(info.url.ToText()), "x-app://m/page.htm");
  EXPECT_EQ(StrBytes(info.contentType), "text/html");

  BmStr path;
  ASSERT_EQ(Url("x-app://m/page.htm").ToFilePath(&path), 0);
  EXPECT_EQ(StrBytes(path), (dir_.path() / "page.htm").string());
  // The rest of the URL is carried over as written, so the file scheme's path check still meets
  // the encoded dots after the mapping.
  EXPECT_EQ(Url("x-app://m/%2e%2e/page.htm").Load(UrlLoadOptions{}, &stream), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Special path elements are prohibited in url");
  ASSERT_EQ(Url("x-app://m/gone.htm").Put(nullptr), 20);

  // The prefix is compared as text, so it may end inside a segment.
  ASSERT_EQ(AddUrlMappingText("x-pre://h/ab", "x-other://h/zz", BmUrl::Empty()), 0);
  BmUrl mapped;
  ASSERT_NE(BmUrl::ApplyMapping(Url("x-pre://h/abc/page.htm"), &mapped), nullptr);
  EXPECT_EQ(StrBytes(mapped.ToText()), "x-other://h/zzc/page.htm");
  EXPECT_EQ(BmUrl::ApplyMapping(Url("x-pre://h/b"), &mapped), nullptr);

  // Settings: "prefix replacement", both parsed against the base.
  ASSERT_EQ(AddUrlMappingSetting("x-set://s/   sub/ ", FileUrl("")), 0);
  // A setting with no replacement is accepted with 0 but adds nothing, so the count is 3: x-app,
  // x-pre and x-set.
  ASSERT_EQ(AddUrlMappingSetting("x-set://only-one", FileUrl("")), 0);
  EXPECT_EQ(UrlMappingCount(), 3u);
  // The extra blanks around "sub/" are dropped, and it is resolved against the temporary folder.
  ASSERT_EQ(Url("x-set://s/page.htm").ToFilePath(&path), 0);
  EXPECT_EQ(StrBytes(path), (dir_.path() / "sub/page.htm").string());
}

TEST_F(UrlSchemeTest, SelfFeedingMappingsFailCleanly) {
  ASSERT_EQ(AddUrlMapping(Url("x-loop://a/"), Url("x-loop://a/b/")), 0);
  ASSERT_EQ(AddUrlMapping(Url("x-ping://h/"), Url("x-pong://h/")), 0);
  ASSERT_EQ(AddUrlMapping(Url("x-pong://h/"), Url("x-ping://h/")), 0);
  for (const char* text : {"x-loop://a/p", "x-ping://h/p"}) {
    SCOPED_TRACE(text);
    TFile* stream = nullptr;
    EXPECT_EQ(Url(text).Load(UrlLoadOptions{}, &stream), 8);
    // The message names the URL first asked for, not the form reached when the rewriting was given
    // up.
    EXPECT_EQ(GetLastRaisedMessageForTest(),
              std::string("Too many url mapping redirections: ") + text);
    BmStr path;
    EXPECT_EQ(Url(text).ToFilePath(&path), 8);
    EXPECT_EQ(Url(text).Put(nullptr), 8);
  }
}

TEST_F(UrlSchemeTest, MappingsMayBeAddedWhileOtherThreadsLoad) {
  dir_.WriteFile("page.htm", "x");
  ASSERT_EQ(AddUrlMapping(Url("x-app://m/"), FileUrl("")), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> readers;
  // Four readers resolve the first mapping over and over while the main thread adds others. A Load
  // that fails in between, for instance because it saw the table half changed, raises the failure
  // count.
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        TFile* stream = nullptr;
        if (Url("x-app://m/page.htm").Load(UrlLoadOptions{}, &stream) != 0) {
          ++failures;
        } else {
          (void)stream->Close();
        }
      }
      ClearThreadError();
    });
  }
  for (int i = 0; i < 300; ++i) {
    // Distinct names keep the new prefixes from matching the URL the readers load, so their result
    // must stay the same throughout.
    ASSERT_EQ(AddUrlMapping(Url("x-n" + std::to_string(i) + "://h/"), Url("file:///tmp/")), 0);
  }
  stop = true;
  // The readers are joined before the totals are read. 301 is the first mapping plus the 300 added
  // in the loop.
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(UrlMappingCount(), 301u);
}

}  // namespace
