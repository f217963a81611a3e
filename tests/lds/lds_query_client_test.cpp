// The data-service client against a scripted python3 server on loopback:
// what every call carries (a fresh "rnd=", Compress once asked, the delay,
// no traffic for an unknown operation), and the remote query sequence's
// paging: totals learned from an empty page, estimates, dropped pages,
// form-less records, hierarchy levels, the cursor released on
// destruction, one preload query per foreign catalog, the query cache's
// shared sequence paged by eight threads.
#include "lds_script_server_fixture.h"

namespace {

using LdsQueryClientTest = LdsScriptServerTest;

// In client mode the process opens one session with its first call and
// names it in every call after; closing it ends it, and nothing is sent
// when none is open.
TEST_F(LdsQueryClientTest, EveryCallDrawsItsOwnRndAndCarriesTheOptions) {
  // The refusal comes before any traffic: the request list checked below begins with OpenSession
  // and holds nothing for this call.
  LdsCall unknown;
  EXPECT_EQ(StartLdsCall(&unknown, "NoSuchOperation"), 3);
  client_mode = true;
  // The delay applies to each request, not to each call of the test. The first release costs two
  // requests, as it opens the session first, so the six waits are open, release, release, close,
  // open, release.
  SimulateLdsDelay = 500;
  ASSERT_OK(CloseLdsServerSession());  // none open: nothing to send
  ASSERT_OK(ReleaseLdsCursor(5));
  EXPECT_EQ(LdsServerSessionId(), 77);
  // Switched on after the first release and off after the close, so only the third and fourth
  // requests carry Compress. The last release finds no session and opens a new one.
  LdsCompressRequests = true;
  ASSERT_OK(ReleaseLdsCursor(6));
  ASSERT_OK(CloseLdsServerSession());
  EXPECT_EQ(LdsServerSessionId(), 0);
  LdsCompressRequests = false;
  ASSERT_OK(ReleaseLdsCursor(7));
  EXPECT_EQ(slept, (std::vector<uint64_t>{500, 500, 500, 500, 500, 500}));
  EXPECT_EQ(Requests("[.op, .params.Compress, .params.CursorID, .params.SessionID]"),
            "[\"OpenSession\",null,null,null]\n[\"ReleaseCursor\",null,\"5\",\"77\"]\n"
            "[\"ReleaseCursor\",\"true\",\"6\",\"77\"]\n[\"CloseSession\",\"true\",null,\"77\"]\n"
            "[\"OpenSession\",null,null,null]\n[\"ReleaseCursor\",null,\"7\",\"77\"]");
  EXPECT_EQ(RunCommand("jq -r .target " + ShellQuote(log_) +
                       " | grep -cE '^/services/LdsService\\?rnd=[0-9]+$'"),
            "6");
  // Six draws from a million: equal ones would be a fault, not chance.
  EXPECT_EQ(RunCommand("jq -r .target " + ShellQuote(log_) + " | sort -u | wc -l"), "6");
}

TEST_F(LdsQueryClientTest, UrlsFollowTheSchemeSwitchAndTheFormQueryEndsInRnd) {
  EXPECT_EQ(std::string(BuildLdsServiceUrl().scheme.Text()), "http");
  // The URL is built anew on each call, so the switch takes effect at once.
  LdsHttps = true;
  const BmUrl url = BuildLdsServiceUrl();
  EXPECT_EQ(std::string(url.scheme.Text()), "https");
  EXPECT_EQ(std::string(url.path.Text()), "/services/LdsService");
  BmStr host;
  bool https = false;
  ASSERT_OK(LdsRemoteServer(&host, &https));
  EXPECT_TRUE(https);
  BmUrl form;
  ASSERT_OK(form.Parse("x-app://shared/a b.xmd", BmUrl::Empty()));
  // The number is passed in, which makes the query predictable. It is appended without an equals
  // sign, and the form's URL is escaped down to its hyphen and dot, with the space as %20.
  const BmUrl download = RemoteFormUrl(form, 1234567);
  EXPECT_EQ(std::string(download.scheme.Text()), "https");
  EXPECT_EQ(std::string(download.path.Text()), "/api/qarso2/get_form");
  const std::string query = download.query.Text();
  EXPECT_EQ(query, "url=x%2Dapp%3A%2F%2Fshared%2Fa%20b%2Exmd&rnd1234567");
  EXPECT_EQ(query.find(' '), std::string::npos) << query;
  // Not in client mode: no form is remote, nothing is sent.
  BmStr text;
  EXPECT_EQ(FetchRemoteForm(form, &text), 4);
  // After the reset no server is known, so asking for it must fail rather than give the host found
  // before.
  ResetLdsClientStateForTest();
  EXPECT_NE(LdsRemoteServer(&host, &https), 0);
}

TEST_F(LdsQueryClientTest, TotalsComeFromAnEmptyPageOrStayAnEstimate) {
  // Both pages of 400 come back full and the server states no total, so the end shows only when
  // the third request, at 800, returns nothing. Until then GetSize answers 3; afterwards it gives
  // 800 without asking again.
  Ref<XmLdsSeq> seq = Open("rows=800 total=none", 400);
  uint64_t size = 0;
  EXPECT_EQ(seq->GetSize(&size), 3);
  EXPECT_FALSE(seq->HasDirectAccess());
  EXPECT_EQ(Walk(seq.get()), 800u);
  ASSERT_OK(seq->GetSize(&size));
  EXPECT_EQ(size, 800u);
  EXPECT_EQ(Requests("select(.op==\"XQuery\") | [.params.StartPos, .params.MaxCount, "
                     ".params.KeepCursor, .params.ExpectToReadAll]"),
            "[\"0\",\"400\",\"true\",\"false\"]\n[\"400\",\"400\",\"true\",\"false\"]\n"
            "[\"800\",\"400\",\"true\",\"false\"]");

  // An estimate is not passed off as a size: GetSize still refuses, and only GetOptSize hands out
  // the 999, although the query has 10 rows.
  Ref<XmLdsSeq> estimated = Open("rows=10 total=estimate", 0);
  EXPECT_EQ(estimated->GetSize(&size), 3);
  ASSERT_OK(estimated->GetOptSize(&size));
  EXPECT_EQ(size, 999u);
}

TEST_F(LdsQueryClientTest, ALongWalkDropsMiddlePagesNeverPageZero) {
  Ref<XmLdsSeq> seq = Open("rows=2000 total=none", 400);
  BmVariant item;
  uint64_t next = 0;
  // Pages hold 400 rows, so row 1500 lies on page 3 (rows 1200 to 1599) and the walk touches pages
  // 0 to 3. Each item is released at once, as GetNext hands it over to the caller.
  for (uint64_t at = 0; at <= 1500; at = next) {
    ASSERT_OK(seq->GetNext(at, &item, &next));
    ReleaseValueObject(item);
  }
  EXPECT_EQ(seq->HeldPages(), (std::vector<uint64_t>{0, 2, 3}));
  // Page 1 comes back when asked again.
  ASSERT_OK(seq->GetNext(401, &item, &next));
  ReleaseValueObject(item);
  EXPECT_EQ(Requests("select(.op==\"XQuery\") | .params.StartPos"),
            "\"0\"\n\"400\"\n\"800\"\n\"1200\"\n\"400\"");
}

TEST_F(LdsQueryClientTest, RecordsFormLessPrevFormHierarchyAndCursorRelease) {
  {
    // The inner block ends the sequence's life before the requests are checked, because the cursor
    // is released by its destruction.
    Ref<XmLdsSeq> seq = Open("rows=5 total=eof cursor=77 hier /Hier(", 0);
    EXPECT_TRUE(seq->IsHierarchical());
    EXPECT_EQ(seq->cursorId(), 77u);
    struct Expect {
      int32_t level;
      bool children;
    };
    // The children flag cannot be worked out from the following row: row 2 has children though row
    // 3 is back at level 0, and row 4 has them though it is the last.
    const Expect expected[] = {{0, true}, {1, false}, {2, true}, {0, false}, {1, true}};
    for (uint64_t i = 0; i < 5; ++i) {
      BmVariant item;
      uint64_t next = 0;
      int32_t level = -1;
      ASSERT_OK(seq->GetNextEx(i, &item, &next, &level));
      auto* record = static_cast<XmElem*>(item.object);
      BmVariant n;
      ASSERT_OK(record->FindChildByName(MemberNameTable().InternText("n"))->GetValue(&n));
      EXPECT_EQ(std::string(n.ToStr().Text()), "r" + std::to_string(i));
      EXPECT_EQ(level, expected[i].level) << i;
      // The flag belongs to the record fetched last, so it must be read before the next GetNextEx.
      EXPECT_EQ(seq->LastHasChildren(), expected[i].children) << i;
      ReleaseValueObject(item);
    }
    uint64_t size = 0;
    ASSERT_OK(seq->GetSize(&size));
    EXPECT_EQ(size, 5u);
  }
  EXPECT_EQ(Requests("select(.op==\"ReleaseCursor\") | .params.CursorID"), "\"77\"");

  XqQueryOptions options;
  BmVariant out;
  EXPECT_EQ(QueryLdsServer(BmStr::FromText("rows=3 prev"), options, false, &out), 3);
}

TEST_F(LdsQueryClientTest, ForeignIdsArePreloadedWithOneQueryPerCatalog) {
  // The form comes from a local file, so loading it sends no request and the log stays empty until
  // the preload.
  const std::string form_path = (dir_.path() / "people.xmd").string();
  dir_.WriteFile("people.xmd",
                 "<QARSO-FORM><people><person MULTIPLE=\"1\">"
                 "<id TYPE=\"integer\"/><n TYPE=\"string\"/></person></people></QARSO-FORM>");
  XmForm* form = nullptr;
  ASSERT_OK(FetchFormByUrl(FilePathToFileUrl(form_path.c_str()), nullptr, &form));
  Ref<XmLdsCatalog> catalog = Ref<XmLdsCatalog>::Adopt(new XmLdsCatalog(nullptr, form));
  ASSERT_NE(catalog->PartialCache(), nullptr);
  // A single id is not worth a query: the call succeeds and sends nothing. With two ids, one query
  // asks for both, 5 included, since the first call loaded nothing.
  LdsForeignIdGroup one{Ref<XmCatalog>::Share(catalog.get()), {5}};
  ASSERT_OK(PreloadLdsForeignRecords(one, 0));
  EXPECT_EQ(Requests(".op"), "");
  LdsForeignIdGroup two{Ref<XmCatalog>::Share(catalog.get()), {5, 6}};
  ASSERT_OK(PreloadLdsForeignRecords(two, 0));
  EXPECT_EQ(Requests(".params.Query"),
            "\"for $elem_qc in people where MatchSome( $elem_qc/id, (5, 6 ) ) return $elem_qc\"");
  BmVariant key;
  key.SetInteger(6);
  // The cache is searched with its lock held, and the guard stays until the test ends, so the
  // pointer is compared while still protected.
  std::lock_guard<std::recursive_mutex> guard(catalog->cache()->Lock());
  EXPECT_NE(catalog->cache()->FindById(key), nullptr);
}

// An enumerator of one number.
class NumberArray : public BmObject {
 public:
  // Position 0 gives the number 1 and moves on to 1; any other position returns 4, which ends the
  // enumeration.
  int GetNext(uint64_t position, BmVariant* out, uint64_t* next) override {
    if (position != 0) return 4;
    out->SetInteger(1);
    *next = 1;
    return 0;
  }
};

TEST_F(LdsQueryClientTest, PreloadingAnArrayRefusesNonRecords) {
  // The element is an integer, not an object, so the loader must fail on it and leave its message
  // behind. A sequence of real records, passed next, is accepted.
  Ref<NumberArray> numbers = Ref<NumberArray>::Adopt(new NumberArray());
  EXPECT_NE(LoadLdsRecordsFromArray(numbers.get()), 0);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Array element is not an object");
  Ref<XmLdsSeq> seq = Open("rows=1 total=eof", 0);
  EXPECT_EQ(LoadLdsRecordsFromArray(seq.get()), 0);  // records pass; nothing to preload
}

TEST_F(LdsQueryClientTest, EightThreadsPageOneCachedSequence) {
  XqQueryOptions options;
  options.count = 100;
  const BmStr query = BmStr::FromText("rows=1500 total=none cursor=9");
  BmVariant first;
  BmVariant second;
  // The third argument asks for the shared cache, so the same text with the same options gives the
  // same object twice, each time with a reference that the test must release.
  ASSERT_OK(QueryLdsServer(query, options, true, &first));
  ASSERT_OK(QueryLdsServer(query, options, true, &second));
  EXPECT_EQ(first.object, second.object);
  std::atomic<uint64_t> walked{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The variant is captured by reference, so it must stay untouched until all threads are
    // joined. Each thread keeps its own position, and the atomic adds up their counts: every walk
    // has to see all 1500 rows, 12000 together.
    threads.emplace_back([&walked, &first] { walked += Walk(first.object); });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(walked.load(), 8u * 1500u);
  ReleaseValueObject(first);
  ReleaseValueObject(second);
  // With both references gone the cache still holds the sequence; emptying it lets go of the last
  // one. The single ReleaseCursor at the end shows that eight readers shared one cursor and that
  // it was released once.
  InvalidateLdsQueryCache(BmUrl());
  EXPECT_EQ(LdsQueryCacheCount(), 0u);
  EXPECT_EQ(Requests("select(.op==\"ReleaseCursor\") | .params.CursorID"), "\"9\"");
}

}  // namespace
