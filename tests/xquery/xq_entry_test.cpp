// The query doors: every text logged to "xquery" before it is routed, the
// failure line of an evaluation, the store hook of the default database
// answering instead of the engine, results that must be objects, and the
// hooks the engine sets at start-up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_query_hooks.h"
#include "base/status_code.h"
#include "sql/sql_catalog.h"
#include "storage/store_hook_fixture.h"
#include "support/log_capture.h"
#include "xq_eval_support.h"
#include "xquery/xquery_install.h"

namespace {

class XQueryEntryTest : public testing::Test {
 protected:
  void SetUp() override { InstallXQuery(); }
  void TearDown() override {
    GetAppQueryHooks() = AppQueryHooks();
    GetSqlXQueryHooks() = SqlXQueryHooks();
  }
};

TEST_F(XQueryEntryTest, EveryTextIsLoggedAndEvaluationFailuresOnce) {
  ScopedLogCapture log;
  BmVariant out;
  ASSERT_EQ(ExecXQuery(BmStr::FromText("1 to 3"), XqQueryOptions(), &out), 0);
  EXPECT_EQ(xqeval::SequenceText(out.object), "1,2,3");
  out.object->Release();
  EXPECT_EQ(ExecXQuery(BmStr::FromText("if 1 then 2 else 3"), XqQueryOptions(), &out), 8);
  EXPECT_EQ(ExecXQuery(BmStr::FromText("1 mod 0"), XqQueryOptions(), &out), 8);
  EXPECT_EQ(ExecXQuery(BmStr::FromText("<a/>"), XqQueryOptions(), &out), 3);
  EXPECT_EQ(log.TextsOf("xquery"),
            (std::vector<std::string>{"1 to 3", "if 1 then 2 else 3", "1 mod 0", "<a/>"}));
  // Only the evaluation failures, with the error's full text or the
  // status text.
  std::vector<std::string> failures = log.TextsOf("");
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].rfind("XQUERY FAILED: 1 mod 0  -  Zero divide", 0), 0u) << failures[0];
  EXPECT_EQ(failures[1], "XQUERY FAILED: <a/>  -  " + std::string(GetStatusText(3).Text()));
}

// A text with line breaks and control bytes stays one line in every log
// that quotes it, written at the level of ordinary messages.
TEST_F(XQueryEntryTest, QueryTextsAreLoggedAsOneLine) {
  ScopedLogCapture log;
  BmVariant out;
  const std::string forged = "7 mod 0, '\n14:00:00\tFORGED LINE\r\x1b[1m \\n'";
  EXPECT_EQ(ExecXQuery(BmStr::FromText(forged.c_str()), XqQueryOptions(), &out), 8);
  ASSERT_EQ(ExecXQuery(BmStr::FromText("'a\nb'"), XqQueryOptions(), &out), 0);
  out.object->Release();
  const std::string escaped = "7 mod 0, '\\n14:00:00\\tFORGED LINE\\r\\x1b[1m \\\\n'";
  EXPECT_EQ(log.TextsOf("xquery"), (std::vector<std::string>{escaped, "'a\\nb'"}));
  const std::vector<std::string> failures = log.TextsOf("");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].rfind("XQUERY FAILED: " + escaped + "  -  Zero divide", 0), 0u);
  for (const CapturedLogLine& line : log.All()) {
    EXPECT_EQ(line.text.find_first_of("\r\n\t\x1b"), std::string::npos) << line.text;
    EXPECT_EQ(line.level, 255) << line.text;
  }
}

TEST_F(XQueryEntryTest, ResultsForObjectsMustBeObjects) {
  BmObject* result = nullptr;
  ASSERT_EQ(ExecXQueryForObject(BmStr::FromText("(1, 2)"), XqQueryOptions(), &result), 0);
  EXPECT_EQ(xqeval::SequenceText(result), "1,2");
  result->Release();

  GetAppQueryHooks().exec_xquery = [](const BmStr&, const XqQueryOptions&, BmVariant* out) {
    out->SetInteger(5);
    return 0;
  };
  ClearThreadError();
  EXPECT_EQ(ExecXQueryForObject(BmStr::FromText("x"), XqQueryOptions(), &result), 8);
  EXPECT_EQ(xqeval::Failure(8), "!8 Value is not an object");
}

// The catalog's lookups by id go through ExecXQuery as one page.
struct Recorded {
  static inline std::string text;
  static inline int byId = -1;
  static int Exec(const BmStr& query, const XqQueryOptions& options, BmVariant* out) {
    text = query.Text();
    byId = options.byIdLookup;
    out->SetObject(JsArray::New());
    return 0;
  }
};

TEST_F(XQueryEntryTest, CatalogLookupsRunThroughTheApplicationsExecXQuery) {
  ASSERT_NE(GetSqlXQueryHooks().exec_xquery, nullptr);
  GetAppQueryHooks().exec_xquery = &Recorded::Exec;
  BmVariant out;
  ASSERT_EQ(GetSqlXQueryHooks().exec_xquery(BmStr::FromText("for $e in t return $e"), true, &out),
            0);
  out.object->Release();
  EXPECT_EQ(Recorded::text, "for $e in t return $e");
  EXPECT_EQ(Recorded::byId, 1);
}

class XQueryStoreHookTest : public StoreHookTest {
 protected:
  void SetUp() override {
    StoreHookTest::SetUp();
    InstallXQuery();
  }
  void TearDown() override {
    GetAppQueryHooks() = AppQueryHooks();
    GetSqlXQueryHooks() = SqlXQueryHooks();
    StoreHookTest::TearDown();
  }
};

TEST_F(XQueryStoreHookTest, TheDefaultDatabasesHookAnswersInstead) {
  // Init answers the hook document's element obj as the hook object, whose
  // XQuery gets the options too.
  std::string xml = HookFormXml({{"Init", {"db"}, "return obj;"}});
  const std::string obj =
      "<obj><METHOD NAME=\"XQuery\" EXPR=\"" +
      XmlAttrText(
          "Store.SetProperty('got', q + '|' + s + '|' + c + '|' + byId + '|' + preload + "
          "'|' + keep); return Store;") +
      "\">";
  xml.insert(xml.find("</hook>"), obj);
  xml.insert(xml.find("</hook>"), "</METHOD></obj>");
  for (const char* param : {"q", "s", "c", "byId", "preload", "keep"}) {
    xml.insert(xml.find("</METHOD></obj>"), std::string("<PARAM NAME=\"") + param + "\"/>");
  }
  const std::string form_url = WriteForm("hooks/object.xmd", xml);
  dir_.WriteFile("hooks/object.xml", "<hook QARSO-FORM=\"" + form_url + "\"><obj/></hook>");
  Spec("data")->data = true;
  ASSERT_OK(BindDbStoreHook(Spec("data"), FileUrl("hooks/object.xml")));
  ASSERT_OK(RunStoreHookInit(Spec("data"), BmStr::FromText("data")));
  ScopedLogCapture log;
  XqQueryOptions options;
  options.start = 20;
  options.count = 10;
  options.byIdLookup = 1;
  options.keepCursor = 1;
  BmVariant out;
  // Not a query this engine could evaluate: the hook takes it as it is.
  ASSERT_OK(ExecXQuery(BmStr::FromText("<a/>"), options, &out));
  ASSERT_EQ(out.kind, kKindObject);
  EXPECT_EQ(std::string(out.object->GetClassName().Text()), "XmHookSeq");
  out.object->Release();
  EXPECT_EQ(Stored("got"), "<a/>|20|10|true|false|true");
  EXPECT_EQ(log.TextsOf("xquery"), std::vector<std::string>{"<a/>"});
  EXPECT_TRUE(log.TextsOf("").empty());
}

}  // namespace
