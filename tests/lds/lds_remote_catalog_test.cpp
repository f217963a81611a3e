// The query-result cache and the remote catalogs against the scripted
// python3 server: one sequence per server and text for an hour, the full
// cache replacing its last entry, lookups by id in direct, partial and
// full mode, the record limit, full loads done once and a failed one left
// unloaded.
#include <thread>

#include "lds/lds_query_cache.h"
#include "lds/xm_lds_catalog.h"
#include "lds_script_server_fixture.h"

namespace {

int64_t cache_now = 5000;
int64_t FakeCacheClock() { return cache_now; }

class LdsRemoteCatalogTest : public LdsScriptServerTest {
 protected:
  void SetUp() override {
    LdsScriptServerTest::SetUp();
    saved_clock_ = LdsQueryCacheClock;
    LdsQueryCacheClock = &FakeCacheClock;
    InvalidateLdsQueryCache(BmUrl());
  }
  void TearDown() override {
    InvalidateLdsQueryCache(BmUrl());
    LdsQueryCacheClock = saved_clock_;
    XmRecordCache::tickCount = nullptr;
    LdsScriptServerTest::TearDown();
  }

  BmObject* Cached(const std::string& text) {
    BmVariant out;
    EXPECT_EQ(QueryLdsServer(BmStr::FromText(text.c_str()), XqQueryOptions(), true, &out), 0)
        << GetLastRaisedMessageForTest();
    held_.push_back(Ref<BmObject>::Adopt(out.object));
    return out.object;
  }

  std::string Count(const std::string& filter) {
    return RunCommand("jq -c " + ShellQuote(filter) + " " + ShellQuote(log_) + " | wc -l");
  }

  Ref<XmLdsCatalog> Catalog(const std::string& name, const std::string& attrs,
                            const char* id_type = "integer") {
    dir_.WriteFile(name + ".xmd", "<QARSO-FORM" + attrs + "><" + name + "><row MULTIPLE=\"1\">" +
                                      "<id TYPE=\"" + id_type + "\"/><n TYPE=\"string\"/></row></" +
                                      name + "></QARSO-FORM>");
    XmForm* form = nullptr;
    EXPECT_EQ(FetchFormByUrl(FilePathToFileUrl((dir_.path() / (name + ".xmd")).string().c_str()),
                             nullptr, &form),
              0)
        << GetLastRaisedMessageForTest();
    // The form reader reads LDS-DIRECT-ACCESS of catalog forms of design
    // databases only; the folder here stands for none.
    form->ldsDirectAccess = attrs.find("LDS-DIRECT-ACCESS=\"1\"") != std::string::npos;
    return Ref<XmLdsCatalog>::Adopt(new XmLdsCatalog(nullptr, form));
  }

  static int Find(XmLdsCatalog* catalog, const BmVariant& key) {
    BmObject* found = nullptr;
    const int status = catalog->FindByKey(key, 0, &found);
    if (found != nullptr) found->Release();
    return status;
  }

  static BmVariant Id(int64_t id) {
    BmVariant key;
    key.SetInteger(id);
    return key;
  }

  std::vector<Ref<BmObject>> held_;
  int64_t (*saved_clock_)() = nullptr;
};

TEST_F(LdsRemoteCatalogTest, OneTextOneServerOneSequenceForAnHour) {
  BmObject* first = Cached("rows=3 total=eof a");
  EXPECT_EQ(Cached("rows=3 total=eof a"), first);
  // The same text asked of another address of the server is another key.
  const BmStr address = GetLdsServerAddress();
  const std::string port = strchr(address.Text(), ':') + 1;
  SetLdsServerAddress(BmStr::FromText(("localhost:" + port).c_str()));
  EXPECT_NE(Cached("rows=3 total=eof a"), first);
  SetLdsServerAddress(address);
  cache_now += kLdsQueryCacheSeconds;
  EXPECT_EQ(Cached("rows=3 total=eof a"), first);
  cache_now += 1;
  EXPECT_NE(Cached("rows=3 total=eof a"), first);
  EXPECT_EQ(Count("select(.op==\"XQuery\")"), "3");
}

TEST_F(LdsRemoteCatalogTest, AFullCacheReplacesItsLastEntry) {
  std::vector<BmObject*> first;
  for (int i = 1; i <= 100; ++i) first.push_back(Cached("rows=1 total=eof q" + std::to_string(i)));
  EXPECT_EQ(LdsQueryCacheCount(), 100u);
  Cached("rows=1 total=eof q101");
  EXPECT_EQ(LdsQueryCacheCount(), 100u);
  for (int i = 1; i <= 99; ++i) {
    EXPECT_EQ(Cached("rows=1 total=eof q" + std::to_string(i)), first[i - 1]) << i;
  }
  EXPECT_NE(Cached("rows=1 total=eof q100"), first[99]);
  EXPECT_EQ(Count("select(.op==\"XQuery\")"), "102");
}

TEST_F(LdsRemoteCatalogTest, LookupsByIdFollowTheCatalogMode) {
  Ref<XmLdsCatalog> direct = Catalog("direct", " LDS-DIRECT-ACCESS=\"1\"");
  EXPECT_EQ(direct->mode(), kLdsDirect);
  ASSERT_OK(Find(direct.get(), Id(5)));
  ASSERT_OK(Find(direct.get(), Id(5)));
  EXPECT_EQ(Find(direct.get(), Id(900001)), 4);
  BmVariant empty;
  empty.SetString(BmStr::FromText(""));
  EXPECT_EQ(Find(direct.get(), empty), 4);
  EXPECT_EQ(Count("select(.op==\"XQuery\")"), "3");

  Ref<XmLdsCatalog> partial = Catalog("partial", "");
  EXPECT_EQ(partial->mode(), kLdsPartial);
  ASSERT_OK(Find(partial.get(), Id(7)));
  ASSERT_OK(Find(partial.get(), Id(7)));
  EXPECT_EQ(
      Count("select(.params.Query==\"for $elem in partial where $elem/id = 7 return $elem\")"),
      "1");
  partial->InvalidateCache();
  ASSERT_OK(Find(partial.get(), Id(7)));
  EXPECT_EQ(
      Count("select(.params.Query==\"for $elem in partial where $elem/id = 7 return $elem\")"),
      "2");
  uint64_t size = 0;
  EXPECT_EQ(partial->GetSize(&size), 3);
  // An enumeration learns the size from the server.
  Ref<XmLdsCatalog> sized = Catalog("sized50", "");
  EXPECT_EQ(sized->GetSize(&size), 3);
  BmObject* records = nullptr;
  ASSERT_OK(sized->GetEnumerator(&records));
  records->Release();
  ASSERT_OK(sized->GetSize(&size));
  EXPECT_EQ(size, 50u);
}

TEST_F(LdsRemoteCatalogTest, PartialCachesKeepAtMost4001IntegerIds) {
  Ref<XmLdsCatalog> partial = Catalog("limited", "");
  XmRecordCache* cache = partial->PartialCache();
  ASSERT_NE(cache, nullptr);
  // 4002 records as the server sends them, in one page.
  XqQueryOptions options;
  options.count = 4003;
  BmVariant out;
  ASSERT_OK(QueryLdsServer(BmStr::FromText("rows=4003 total=eof"), options, false, &out));
  Ref<BmObject> seq = Ref<BmObject>::Adopt(out.object);
  for (uint64_t at = 1; at <= 4002; ++at) {
    BmVariant item;
    uint64_t next = 0;
    ASSERT_OK(seq->GetNext(at, &item, &next));
    Ref<BmObject> record = Ref<BmObject>::Adopt(item.object);
    ASSERT_OK(cache->AddRecord(static_cast<XmElem*>(record.get()), false));
  }
  uint64_t held = 0;
  ASSERT_OK(cache->GetSize(&held));
  EXPECT_EQ(held, 4001u);
}

TEST_F(LdsRemoteCatalogTest, AFullLoadHappensOnceAndAFailedOneStaysUnloaded) {
  // The second finder waits for the first one's load; on a loaded machine
  // that load may take longer than the ten seconds a waiter gives it, so
  // the waiters' clock stands still here.
  XmRecordCache::tickCount = [] { return uint64_t{1000}; };
  Ref<XmLdsCatalog> full = Catalog("people10000", " LDS-CACHING=\"full\"");
  EXPECT_EQ(full->mode(), kLdsFull);
  uint64_t size = 0;
  EXPECT_EQ(full->GetSize(&size), 3);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&full, &failures] {
      if (Find(full.get(), Id(9999)) != 0) ++failures;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  ASSERT_OK(full->GetSize(&size));
  EXPECT_EQ(size, 10000u);
  EXPECT_EQ(Count("select(.params.Query==\"people10000\" and .params.StartPos==\"0\")"), "1");
  const std::string before = Count(".");
  EXPECT_EQ(Find(full.get(), Id(10000)), 4);
  EXPECT_EQ(Count("."), before);

  Ref<XmLdsCatalog> failing = Catalog("peoplefail1000", " LDS-CACHING=\"full\"");
  EXPECT_NE(Find(failing.get(), Id(1)), 0);
  EXPECT_EQ(failing->GetSize(&size), 3);
  EXPECT_NE(Find(failing.get(), Id(1)), 0);  // loads again instead of answering 4
  EXPECT_EQ(Count("select(.params.Query==\"peoplefail1000\" and .params.StartPos==\"0\")"), "2");
}

}  // namespace
