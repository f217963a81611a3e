// Query and remote-data methods: what the query routines and the remote
// data client receive (recorded by fakes), the server option rule, the
// catalog query text, ServerEval.
#include "app/app_query_hooks.h"
#include "app/global_switches.h"
#include "app_script_fixture.h"
#include "documents/document_hooks.h"
#include "storage/xm_db_spec.h"
#include "util/name_value_list.h"

namespace {

// Fakes at the ends of the query path: scripts call the application object, which reads options,
// picks local or remote and calls one of these through the query hooks. They write what they
// received into one shared list, so a test can check both the choice and the order. The fixture
// clears that list before a test but not last and lastCached, which are meaningful only after a
// query.
struct QueryRecord {
  static inline std::vector<std::string> calls;  // "local: q" or "remote: q"
  static inline XqQueryOptions last;
  static inline bool lastCached = false;

  static int Local(const BmStr& query, const XqQueryOptions& options, BmVariant* out) {
    calls.push_back("local: " + Text(query));
    last = options;
    out->SetText("local result");
    return 0;
  }
  static int Remote(const BmStr& query, const XqQueryOptions& options, bool cached, BmVariant* out) {
    calls.push_back("remote: " + Text(query));
    last = options;
    lastCached = cached;
    out->SetText("remote result");
    return 0;
  }
  // The fixed 3 is a recognisable failure that travels back to the script as its status; whether
  // the fake was reached at all shows in calls.
  static int ModObjects(bool deleted, bool has_date, const DateTime&, XmElem** out) {
    calls.push_back(std::string(deleted ? "deleted" : "changed") + (has_date ? " since" : " all"));
    *out = nullptr;
    return 3;
  }
  static int Admin(const BmStr& body, NameValueList* reply) {
    calls.push_back("admin: " + Text(body));
    // The answer names isadmin with an empty value, so it is the presence of the name that means
    // yes.
    return reply->ReadHeaderText("isadmin:\r\n", true, false);
  }
};

class AppScriptQueryTest : public AppScriptTest {
 protected:
  void SetUp() override {
    AppScriptTest::SetUp();
    // The base fixture does not save the query hooks, so they are copied here before any fake goes
    // in.
    saved_ = GetAppQueryHooks();
    QueryRecord::calls.clear();
    // Stands in for the XQuery engine (src/xquery), which sets the real hook in the program.
    GetAppQueryHooks().exec_xquery = &QueryRecord::Local;
    GetAppQueryHooks().query_lds_server = &QueryRecord::Remote;
    GetAppQueryHooks().lds_get_mod_objects = &QueryRecord::ModObjects;
    GetAppQueryHooks().send_lds_legacy_request = &QueryRecord::Admin;
    // These switches are process-wide and scripts can change the first one, so both are set before
    // and after every test.
    LdsCompressRequests = false;
    AllowServerEval = false;
  }
  void TearDown() override {
    GetAppQueryHooks() = saved_;
    LdsCompressRequests = false;
    AllowServerEval = false;
    AppScriptTest::TearDown();
  }

 private:
  AppQueryHooks saved_;
};

TEST_F(AppScriptQueryTest, XQueryGoesWhereItsOptionsSay) {
  EXPECT_EQ(Eval("return XQuery('for $p in persons return $p');"), "local result");
  // A named server sends the query there and becomes the current address, with port 9000 added
  // when none is given.
  EXPECT_EQ(Eval("return XQuery('q1', 'lds-server=h');"), "remote result");
  EXPECT_TRUE(QueryRecord::lastCached);
  EXPECT_EQ(Text(GetLdsServerAddress()), "h:9000");
  // Numbers may be hexadecimal: 0x10 arrives as a count of 16. An option without a value, like
  // preload-foreign-data, counts as set.
  EXPECT_EQ(Eval("return XQuery('q2', 'lds-server=h2:81; PageSize=0x10; preload-foreign-data');"),
            "remote result");
  EXPECT_EQ(Text(GetLdsServerAddress()), "h2:81");
  EXPECT_EQ(QueryRecord::last.count, 16);
  EXPECT_TRUE(QueryRecord::last.preloadForeignData);
  // A known address alone does not make a query remote: h2:81 is still set, but the empty server
  // name leaves this one local. A page size that is not a number becomes 0.
  EXPECT_EQ(Eval("return XQuery('q3', 'lds-server=; PageSize=many');"), "local result");
  EXPECT_EQ(QueryRecord::last.count, 0);
  EXPECT_EQ(Text(GetLdsServerAddress()), "h2:81");  // an empty value changes nothing
  EXPECT_EQ(Run("XQuery('q4', 'a b=1')"), 8);
  EXPECT_EQ(LastError(), "Invalid options");

  // In client mode a plain XQuery goes remote without any option, and XQueryLocal stays local. q4
  // is absent from the list below because bad options stop the call before any query.
  SetLdsClientMode(true);
  EXPECT_EQ(Eval("return XQuery('q5') + ',' + XQueryLocal('q6');"), "remote result,local result");
  EXPECT_EQ(QueryRecord::calls,
            (std::vector<std::string>{"local: for $p in persons return $p", "remote: q1",
                                      "remote: q2", "local: q3", "remote: q5", "local: q6"}));

  GetAppQueryHooks().query_lds_server = nullptr;  // no remote data client in this program
  EXPECT_EQ(Run("XQuery('q7')"), 8);
  EXPECT_EQ(LastError(), "Remote data service is not available");
}

TEST_F(AppScriptQueryTest, HookedDefaultDatabaseAnswersQueriesItself) {
  app_->defaultDbName.Set(Str("hooked"));
  // A hook that is declared but not bound makes the query fail with 2 instead of falling back to
  // the query engine, as the empty call list shows.
  app_->ObtainDbSpec(Str("hooked"))->hookDeclared = true;  // declared, not bound
  EXPECT_EQ(Run("XQuery('for $p in persons return $p')"), 2);
  EXPECT_TRUE(QueryRecord::calls.empty());
  app_->defaultDbName.Set(Str("plain"));
  EXPECT_EQ(Eval("return XQuery('q');"), "local result");
}

TEST_F(AppScriptQueryTest, CatalogQueriesByKeys) {
  EXPECT_EQ(Eval("return QueryCatalogByKeys('persons', 'code', [1, 2]);"), "local result");
  EXPECT_EQ(Eval("QueryCatalogByKeys('persons', 'org/code', ['a\\'b', null]);"
                 "QueryCatalogByKeys('persons', 'code', []); return 1;"),
            "1");
  // Keys become query literals: the quote in a'b is doubled to 'a''b', null turns into null(), and
  // an empty array still gives a valid empty list. A path such as org/code is allowed as the key
  // name.
  EXPECT_EQ(QueryRecord::calls,
            (std::vector<std::string>{
                "local: for $elem_qc in persons where MatchSome( $elem_qc/code, (1, 2 ) ) return "
                "$elem_qc",
                "local: for $elem_qc in persons where MatchSome( $elem_qc/org/code, ('a''b', "
                "null() ) ) return $elem_qc",
                "local: for $elem_qc in persons where MatchSome( $elem_qc/code, ( ) ) return "
                "$elem_qc"}));
  // The names go into the query text as written: only names pass.
  for (const char* script :
       {"QueryCatalogByKeys('persons x', 'code', [1])", "QueryCatalogByKeys('p)', 'code', [1])",
        "QueryCatalogByKeys('persons', 'code) or (1', [1])",
        "QueryCatalogByKeys('persons', '/code', [1])", "QueryCatalogByKeys('', 'code', [1])"}) {
    SCOPED_TRACE(script);
    EXPECT_EQ(Run(script), 3);
  }
  // Still the three queries from above, so the refused names never reached the engine.
  EXPECT_EQ(QueryRecord::calls.size(), 3u);
  EXPECT_EQ(Run("QueryCatalogByKeys('persons', 'code', 5)"), 8);
  EXPECT_EQ(LastError(), "Value is not an object");
  EXPECT_EQ(Run("QueryCatalogByKeys('persons', 'code')"), 16);
}

TEST_F(AppScriptQueryTest, ServerEvalOnlyWhenAllowed) {
  // The permission is checked before the arguments: the same empty call gives 8 while the switch
  // is off and 16 once it is on.
  EXPECT_EQ(Run("ServerEval()"), 8);
  EXPECT_EQ(LastError(), "Obsolete method: ServerEval");
  AllowServerEval = true;
  // The evaluated text sees the calling script's variables: local is 41, so the result is 42.
  EXPECT_EQ(Eval("var local = 41; return ServerEval('local + 1');"), "42");
  EXPECT_EQ(Run("ServerEval()"), 16);
  EXPECT_NE(Run("ServerEval('1 +')"), 0);
  EXPECT_EQ(LastError().rfind("JavaScript syntax error.", 0), 0u) << LastError();
}

TEST_F(AppScriptQueryTest, RemoteObjectListsAndPreloads) {
  // This 3 is not the fake's: a text is refused as a date before the hook is called, which is why
  // calls below holds two entries for three runs.
  EXPECT_EQ(Run("LdsGetModObjects('2024-01-01')"), 3);
  EXPECT_EQ(Run("LdsGetModObjects(null)"), 3);  // the fake's answer
  EXPECT_EQ(Run("LdsGetModDeletedObjects(null)"), 3);
  EXPECT_EQ(QueryRecord::calls, (std::vector<std::string>{"changed all", "deleted all"}));

  EXPECT_EQ(Run("LdsGetModObjects(null, 'compress=1')"), 3);
  EXPECT_FALSE(LdsCompressRequests);  // no server named: the switch stays
  EXPECT_EQ(Run("LdsGetModObjects(null, 'compress=1; lds-server=r')"), 3);
  EXPECT_TRUE(LdsCompressRequests);
  EXPECT_EQ(Text(GetLdsServerAddress()), "r:9000");

  EXPECT_EQ(Eval("return PreloadXQueryResultForeignRecords([1, 2]) === undefined;"), "true");
  EXPECT_EQ(Run("PreloadXQueryResultForeignRecords(5)"), 8);
  EXPECT_EQ(LastError().rfind("Invalid argument #1", 0), 0u) << LastError();
}

TEST_F(AppScriptQueryTest, AdministratorOfTheRemoteServer) {
  LdsLegacyProtocol = true;                          // the setting's default
  EXPECT_EQ(Eval("return IsLdsAdmin();"), "false");  // not a client
  SetLdsClientMode(true);
  EXPECT_EQ(Eval("return IsLdsAdmin();"), "true");
  EXPECT_EQ(QueryRecord::calls,
            (std::vector<std::string>{"admin: Action: IsAdmin\r\nSessionID: 0\r\n\r\n"}));
  // Without the legacy protocol the answer is false and no request goes out, so the count stays at
  // 1.
  LdsLegacyProtocol = false;
  EXPECT_EQ(Eval("return IsLdsAdmin();"), "false");
  EXPECT_EQ(QueryRecord::calls.size(), 1u);
  // Put back by hand, since the fixture resets other switches but not this one.
  LdsLegacyProtocol = true;
}

}  // namespace
