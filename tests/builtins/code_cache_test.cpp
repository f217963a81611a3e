// The code cache under the evaluating functions: the process's native cache
// object, entered as the program's start-up does, with a minimum size of 64.
#include "builtins/code_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/call_trace.h"
#include "builtins_fixture.h"
#include "host/disk_files.h"
#include "host/dotnet_host.h"
#include "script/script_harness.h"
#include "util/global_settings.h"
#include "web/server_startup.h"
#include "web/web_settings.h"

namespace {

// A script text of exactly size bytes: code, then a comment filling it up.
// The comment begins with a number of its own for each call, so a text is
// new to the process's cache however often the tests run.
std::string Padded(const std::string& code, size_t size) {
  static int texts = 0;
  std::string text = code + " /*" + std::to_string(++texts);
  text.append(size - text.size() - 2, 'x');
  return text + "*/";
}

class CodeCacheTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartProgramOnce(); }
  void SetUp() override {
    // What the server's start-up does with "CODE-CACHE" "1".
    BmVariant cache;
    ASSERT_EQ(
        DotNetCoreAssembly::Invoke("Kavro.Core.CodeCache.GetCodeCache", nullptr, 0, &cache), 0);
    ASSERT_EQ(cache.kind, kKindObject);
    ServerHostedObjects& hosted = GetServerHostedObjects();
    hosted.codeCache = Ref<BmObject>::Adopt(cache.object);
    hosted.codeCacheGetAtom = MemberNameTable().InternText("Get");
    hosted.codeCachePutAtom = MemberNameTable().InternText("Put");
    GetServerSettings().codeCacheMinSize = 64;
  }
  void TearDown() override {
    GetServerHostedObjects().codeCache = Ref<BmObject>();
    GetServerSettings().codeCacheMinSize = 2048;
  }

  // Parses made while the script ran from source.
  uint64_t ParsesOf(const std::string& script, const char* source, std::string* out = nullptr) {
    const uint64_t before = CodeCacheParseCount();
    std::string text = harness_.Run(script, source);
    if (out != nullptr) *out = text;
    return CodeCacheParseCount() - before;
  }

  ScriptHarness harness_;
};

TEST_F(CodeCacheTest, LongTextsAreParsedOncePerCallingFile) {
  const std::string at_min = "eval('" + Padded("1", 64) + "')";
  EXPECT_EQ(ParsesOf(at_min + "; " + at_min, "a.js"), 2u);  // not longer than the minimum
  const std::string longer = "return eval('" + Padded("6 * 7", 65) + "')";
  std::string out;
  EXPECT_EQ(ParsesOf(longer, "a.js", &out), 1u);
  EXPECT_EQ(out, "=> 42\n");
  EXPECT_EQ(ParsesOf(longer, "a.js", &out), 0u);
  EXPECT_EQ(out, "=> 42\n");
  EXPECT_EQ(ParsesOf(longer, "b.js"), 1u);
  EXPECT_EQ(ParsesOf(longer, "b.js"), 0u);
  // InPlaceEval and SafeEval share the entries of eval.
  const std::string safe = "return SafeEval('" + Padded("5 + 1", 80) + "')";
  EXPECT_EQ(ParsesOf(safe, "a.js", &out), 1u);
  EXPECT_EQ(ParsesOf(safe, "a.js", &out), 0u);
  EXPECT_EQ(out, "=> 6\n");
}

// The cache counts what it keeps (records and trees) up to its byte
// limit; later texts are parsed on every call and the cache grows no
// further. A long literal is kept once: in the tree, not beside it.
TEST_F(CodeCacheTest, TextsPastTheByteLimitRunUncached) {
  NameValuePair* pair = GlobalSettings.Obtain("CODE-CACHE-MAX-SIZE");
  ASSERT_NE(pair, nullptr);
  const std::string literal(20000, 'q');
  const std::string long_text =
      "return eval('" + Padded("StrLen(\"" + literal + "\")", 20100) + "')";
  const std::string kept = "return eval('" + Padded("2 + 2", 100) + "')";
  const std::string past = "return eval('" + Padded("3 + 3", 100) + "')";
  std::string out;
  uint64_t held = CodeCacheBytes();
  EXPECT_EQ(ParsesOf(long_text, "d.js", &out), 1u);
  EXPECT_EQ(out, "=> 20000\n");
  const uint64_t long_bytes = CodeCacheBytes() - held;
  EXPECT_GT(long_bytes, literal.size());
  EXPECT_LT(long_bytes, 2 * literal.size());
  EXPECT_EQ(ParsesOf(long_text, "d.js"), 0u);

  held = CodeCacheBytes();
  pair->value = BmStr::FromText(std::to_string(held + 1000000).c_str());
  EXPECT_EQ(ParsesOf(kept, "d.js"), 1u);
  EXPECT_EQ(ParsesOf(kept, "d.js", &out), 0u);
  EXPECT_EQ(out, "=> 4\n");
  const uint64_t one = CodeCacheBytes() - held;
  EXPECT_GT(one, 0u);
  // Room for a tree of that shape, not two.
  pair->value = BmStr::FromText(std::to_string(held + one + one / 2).c_str());
  EXPECT_EQ(ParsesOf(past, "d.js"), 1u);
  EXPECT_EQ(ParsesOf(past, "d.js", &out), 1u);
  EXPECT_EQ(out, "=> 6\n");
  EXPECT_EQ(CodeCacheBytes(), held + one);
  pair->value = BmStr();
}

// One text from one file read as script and as a page, or as pages of
// other options, is a tree each.
TEST_F(CodeCacheTest, EachParserAndOptionsGetTheirOwnTree) {
  const std::string text = Padded("3 + 4", 90);
  EXPECT_EQ(harness_.Run("return eval('" + text + "')", "c.js"), "=> 7\n");
  EXPECT_EQ(harness_.Run("return EvalCodePage('" + text + "')", "c.js"), "=> " + text + "\n");
  const std::string page = Padded("[[1+1]]", 90);
  EXPECT_EQ(harness_.Run("return EvalCodePage('" + page + "')", "c.js"), "=> " + page + "\n");
  EXPECT_EQ(harness_.Run("return EvalCodePage('" + page + "', 'bracket-style')", "c.js"),
            "=> 2" + page.substr(7) + "\n");
  std::string out;
  EXPECT_EQ(ParsesOf("return EvalCodePage('" + page + "')", "c.js", &out), 0u);
  EXPECT_EQ(out, "=> " + page + "\n");
}

TEST_F(CodeCacheTest, ThreadsShareACachedTree) {
  const std::string script = "var s = 0; for (var i = 0; i < 200; i++) s += eval('" +
                             Padded("i * 2", 100) + "'); return s";
  const uint64_t before = CodeCacheParseCount();
  std::vector<ScriptThread*> threads;
  for (int i = 0; i < 8; ++i) {
    threads.push_back(new ScriptThread(script));
    ASSERT_EQ(threads.back()->Start(), 0);
  }
  for (ScriptThread* thread : threads) {
    ASSERT_TRUE(WaitDone(*thread));
    EXPECT_EQ(thread->out, "=> 39800\n");
    thread->Release();
  }
  // Threads that miss at the same time each parse; the rest share.
  EXPECT_LE(CodeCacheParseCount() - before, 8u);
  EXPECT_GE(CodeCacheParseCount() - before, 1u);
}

// While the call map is collected, a miss writes the text beside the
// program so that positions in it name a file.
class NullCollector : public BmObject {
 public:
  int CallMethod(uint64_t, VariantArray*, JsEnvironment*, const JsSourcePos&,
                 BmVariant*) override {
    return 0;
  }
};

TEST_F(CodeCacheTest, CallMapCollectionWritesTheGeneratedSource) {
  const std::filesystem::path folder =
      std::filesystem::path(GetAppDirectoryPath().Text()) / "share" / "temp";
  std::filesystem::create_directories(folder);
  SetCallTraceCollector(new NullCollector());
  GetCallTraceState().tracing = 1;
  const std::string text = Padded("nofn()", 70);
  const std::string out = harness_.Run("eval('" + text + "')", "d.js");
  GetCallTraceState().tracing = 0;
  SetCallTraceCollector(nullptr);
  EXPECT_NE(out.find(".gen"), std::string::npos) << out;
  int found = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    if (entry.path().extension() == ".gen" && bytes.str() == text) {
      ++found;
      std::filesystem::remove(entry.path());
    }
  }
  EXPECT_EQ(found, 1);
}

}  // namespace
