// The hosted full-text index assembly on the real runtime, driven through
// the server's own provider: batches sent by the provider reach the index,
// each translated query finds the documents it asks for, a deletion and a
// batch become visible at the batch's end, and the index outlives the stop.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dotnet/dotnet_core_host.h"
#include "dotnet/dotnet_install.h"
#include "fulltext/lucene_fixture.h"
#include "fulltext/lucene_storage.h"
#include "script/js_array.h"
#include "support/dotnet_runtime_check.h"

namespace {

class FtIndexRuntimeTest : public LuceneTest {
 protected:
  void SetUp() override {
    TARVO_REQUIRE_DOTNET_RUNTIME();
    InstallDotNet();
    ASSERT_EQ(StartDotNetHost(), 0);
    ASSERT_NE(GetDotNetCoreAssembly(), nullptr) << "the runtime stayed off";
    LuceneTest::SetUp();
    RegisterDotNetClass(kFtIndexClass, nullptr);  // the managed class answers
  }
  void TearDown() override {
    if (app_.get() != nullptr) LuceneTest::TearDown();
  }

  std::vector<std::string> Found(XmDb* db, const char* type, const std::string& query) {
    VariantArray ids;
    std::vector<std::string> out;
    if (int status = Provider(db)->Query(db, ::Str(type), ::Str(query), &ids)) {
      ClearThreadError();
      return {"!" + std::to_string(status)};
    }
    for (uint64_t i = 0; i < ids.count; ++i) {
      const BmVariant& id = *ids[i];
      out.push_back(id.kind == kKindInteger ? std::to_string(id.integer) : ::Text(id.text));
    }
    FreeVariantArray(&ids);
    return out;
  }
  // One batch per object type and call: until every job is sent.
  void Drain(XmDb* db) {
    for (int i = 0; i < 5 && !JobFiles().empty(); ++i) ASSERT_OK(Provider(db)->ProcessQueuedJobs());
    ASSERT_TRUE(JobFiles().empty()) << Logged();
  }
  using Ids = std::vector<std::string>;
};

TEST_F(FtIndexRuntimeTest, QueriesFindWhatTheBatchesIndexed) {
  XmDb* db = OpenDb("ftdb");
  ASSERT_NE(Provider(db), nullptr) << Logged();
  ASSERT_OK(Save("ftdb", "person", IntId(1), "Big Data", "bread and butter"));
  ASSERT_OK(Save("ftdb", "person", IntId(2), "Bigger database", "bread only, e-mail"));
  ASSERT_OK(Save("ftdb", "person", IntId(3), "Small data", "green tea"));
  ASSERT_OK(Save("ftdb", "person", IntId(4), "Red data", "c++ code"));
  ASSERT_OK(Save("ftdb", "tag", StrId("red"), "Crimson"));
  Drain(db);

  const struct {
    const char* query;
    Ids ids;
  } cases[] = {
      {"big data", {"1", "2"}},            // both prefixes
      {"\"big data\"", {"1"}},             // a phrase, whole words
      {"\"data big\"", {}},
      {"red | green", {"3", "4"}},         // OR
      {"bread -butter", {"2"}},            // AND NOT
      {"data -(big | small)", {"4"}},      // a group excluded
      {"title:big", {}},                   // field:
      {"name:(small data)", {"3"}},
      {"note:small", {}},
      {"name >= s", {"3"}},                // [s TO zzz]
      {"e-mail", {"2"}},                   // escaped '-' within a word
      {"c++", {"4"}},                      // escaped '+'
      {"bre", {"1", "2"}},
      {"nothing", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Found(db, "person", c.query), c.ids) << c.query;
  EXPECT_EQ(Found(db, "tag", "crimson"), Ids{"red"});  // a string id stays a string
  EXPECT_EQ(Found(db, "tag", "big"), Ids{});           // each type its own index

  ASSERT_OK(DeleteDoc(DocUrl("ftdb", "person", IntId(1)), true, nullptr, false));
  ASSERT_OK(Save("ftdb", "person", IntId(5), "Big again"));
  Drain(db);
  EXPECT_EQ(Found(db, "person", "big"), (Ids{"2", "5"}));
  EXPECT_EQ(Found(db, "person", "butter"), Ids{});

  // After the stop the next provider reads the files the batches left,
  // whole: no temporary file remains beside them.
  ResetLuceneStateForTest();
  ASSERT_OK(CreateLuceneProvider(db));
  ASSERT_NE(Provider(db), nullptr) << Logged();
  EXPECT_EQ(Found(db, "person", "big"), (Ids{"2", "5"}));
  EXPECT_EQ(Found(db, "tag", "crimson"), Ids{"red"});
  for (const auto& entry : std::filesystem::recursive_directory_iterator(Path("ftdb") + "/ft2")) {
    EXPECT_EQ(entry.path().extension(), entry.is_directory() ? "" : ".ftx") << entry.path();
  }
  EXPECT_EQ(Found(db, "person", "*bad"), Ids{"!8"});  // the server's own syntax check
}

// A batch is seen only once it ends; one left open by a failed call is
// dropped when the next begins.
TEST_F(FtIndexRuntimeTest, ABatchIsSeenAtItsEnd) {
  XmDb* db = OpenDb("ftdb");
  ASSERT_NE(Provider(db), nullptr) << Logged();
  const std::string path = Path("ftdb") + "/ft2/person";
  auto call = [](const char* method, std::vector<BmVariant> args) {
    VariantArray list;
    for (BmVariant& arg : args) EXPECT_EQ(AppendVariantCopy(&list, arg), 0);
    BmVariant result;
    const int status = CallFtIndexMethod(method, &list, &result);
    ReleaseValueObject(result);
    FreeVariantArray(&list);
    for (BmVariant& arg : args) ReleaseValueObject(arg);  // the arrays' one reference
    ClearThreadError();
    return status;
  };
  auto text = [](const std::string& value) {
    BmVariant v;
    v.SetText(value.c_str());
    return v;
  };
  auto array = [&](std::vector<std::string> items) {
    JsArray* list = JsArray::New();
    for (const std::string& item : items) EXPECT_EQ(list->AppendCopy(text(item)), 0);
    BmVariant v;
    v.SetObject(list);
    return v;
  };
  BmVariant no;
  no.SetBool(false);
  BmVariant undefined;
  ASSERT_EQ(call("BeginFTIndexUpdate", {text(path), no}), 0);
  ASSERT_EQ(call("FTIndexUpdateEntry", {IntId(8), undefined, IntId(0), array({"name"}), array({"lost"})}), 0);
  ASSERT_EQ(call("BeginFTIndexUpdate", {text(path), no}), 0);
  ASSERT_EQ(call("FTIndexUpdateEntry", {IntId(9), undefined, IntId(0), array({"name", "note"}),
                                        array({"Late bloom", "x"})}), 0);
  EXPECT_NE(call("FTIndexUpdateEntry", {IntId(9), undefined, IntId(0), array({"name"}), array({})}), 0);
  EXPECT_EQ(Found(db, "person", "late"), Ids{});
  ASSERT_EQ(call("EndFTIndexUpdate", {}), 0);
  EXPECT_EQ(Found(db, "person", "late"), Ids{"9"});
  EXPECT_EQ(Found(db, "person", "lost"), Ids{});
  EXPECT_NE(call("EndFTIndexUpdate", {}), 0);  // none open
}

}  // namespace
