// The result cache itself: eviction, expiry, drops by catalog, one entry
// per tenant and text, hits that are arrays of their own, the log line
// written outside the lock, and the block-file catalog's delete by key
// dropping what read it.
#include <gtest/gtest.h>

#include <string>

#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/bm_str.h"
#include "base/ref.h"
#include "base/runtime_hooks.h"
#include "script/js_array.h"
#include "storage/catalog_update.h"
#include "support/variant_values.h"
#include "xq_eval_support.h"
#include "xquery/xq_result_cache.h"

namespace {

class XqResultCacheTest : public testing::Test {
 protected:
  void SetUp() override { ClearXQueryCache(); }
  void TearDown() override {
    ClearXQueryCache();
    GetRuntimeHooks().write_log_line = nullptr;
  }
  static BmStr Text(const std::string& text) { return BmStr::FromText(text.c_str()); }
  // Stores an array of one integer under text.
  static void Store(const std::string& text, uint64_t tag, int64_t now, const char* scope = "") {
    JsArray* result = JsArray::CreateWithElement(IntValue(now));
    CacheXQueryResult(scope, Text(text), tag, result, now, XQueryCacheDropCount());
    result->Release();
  }
  // The hit's items, or "miss".
  static std::string Hit(const std::string& text, int64_t now, const char* scope = "") {
    BmObject* result = nullptr;
    if (!LookupXQueryResult(scope, Text(text), now, &result)) return "miss";
    std::string out = xqeval::SequenceText(result);
    result->Release();
    return out;
  }
};

TEST_F(XqResultCacheTest, AStoreAtTheLimitEvictsTheLeastRecentlyUsed) {
  for (int i = 0; i < 200; ++i) Store("q" + std::to_string(i), 1, 1000 + i);
  EXPECT_EQ(Hit("q0", 2000), "1000");  // q0 is now the most recent
  Store("new", 1, 2001);
  EXPECT_EQ(XQueryCacheSize(), 200u);
  EXPECT_EQ(Hit("q1", 2002), "miss");
  EXPECT_EQ(Hit("q0", 2002), "1000");
  EXPECT_EQ(Hit("new", 2002), "2001");
  // Text differing only in case or spaces is another query.
  EXPECT_EQ(Hit("NEW", 2002), "miss");
  EXPECT_EQ(Hit("new ", 2002), "miss");
}

// Array results count by their size: big ones evict the least recently
// used entries until they fit, and one past the bound is not kept.
TEST_F(XqResultCacheTest, ArrayResultsCountAgainstTheByteBound) {
  auto store_texts = [](const std::string& text, uint64_t bytes, int64_t now) {
    JsArray* result = JsArray::New();
    const std::string big(bytes, 'x');
    ASSERT_EQ(result->AppendCopy(StrValue(big.c_str())), 0);
    CacheXQueryResult("", Text(text), 1, result, now, XQueryCacheDropCount());
    result->Release();
  };
  const uint64_t third = kXqCacheMaxBytes / 3;
  store_texts("a", third, 1);
  store_texts("b", third, 2);
  EXPECT_EQ(XQueryCacheSize(), 2u);
  store_texts("c", third, 3);  // a is evicted to make room
  EXPECT_EQ(XQueryCacheSize(), 2u);
  EXPECT_EQ(Hit("a", 4), "miss");
  EXPECT_LE(XQueryCacheBytes(), kXqCacheMaxBytes);
  store_texts("huge", kXqCacheMaxBytes, 5);
  EXPECT_EQ(Hit("huge", 6), "miss");
  EXPECT_EQ(XQueryCacheSize(), 2u);
}

TEST_F(XqResultCacheTest, EntriesIdleLongerThan8000SecondsAreSweptAtTheNextStore) {
  Store("old", 1, 0);
  Store("edge", 1, 1);
  EXPECT_EQ(Hit("old", 9000), "0");  // a hit does not check the age
  Store("old2", 1, 0);
  Store("sweeper", 1, 8001);
  EXPECT_EQ(Hit("old2", 8001), "miss");
  EXPECT_EQ(Hit("edge", 8001), "1");
  EXPECT_EQ(Hit("old", 8001), "0");
}

TEST_F(XqResultCacheTest, DroppingATagTakesItsEntriesAndThoseOfNoCatalog) {
  Store("a", 5, 1);
  Store("b", 6, 1);
  Store("c", 0, 1);
  Store("d", 5, 1);
  DropXQueryCacheEntries(5);
  EXPECT_EQ(XQueryCacheSize(), 1u);
  EXPECT_EQ(Hit("b", 2), "1");
}

// A query that was running when its catalog changed may have read the old
// records: its result is not kept, while one begun after the drop is.
TEST_F(XqResultCacheTest, AResultOfAQueryOverlappingADropIsNotKept) {
  const uint64_t before = XQueryCacheDropCount();
  DropXQueryCacheEntries(7);
  JsArray* result = JsArray::CreateWithElement(IntValue(1));
  CacheXQueryResult("", Text("slow"), 7, result, 10, before);
  EXPECT_EQ(Hit("slow", 11), "miss");
  CacheXQueryResult("", Text("slow"), 7, result, 10, XQueryCacheDropCount());
  EXPECT_EQ(Hit("slow", 11), "1");
  result->Release();
}

TEST_F(XqResultCacheTest, OneTextUnderTwoTenantsIsTwoEntries) {
  Store("for $e in c return $e", 1, 10, "alpha");
  Store("for $e in c return $e", 1, 20, "beta");
  EXPECT_EQ(XQueryCacheSize(), 2u);
  EXPECT_EQ(Hit("for $e in c return $e", 30, "alpha"), "10");
  EXPECT_EQ(Hit("for $e in c return $e", 30, "beta"), "20");
  EXPECT_EQ(Hit("for $e in c return $e", 30, ""), "miss");
}

TEST_F(XqResultCacheTest, EachHitIsAnArrayOfItsOwnSharingTheItems) {
  JsArray* result = JsArray::New();
  JsArray* item = JsArray::New();  // an object the hits share
  BmVariant value;
  value.SetObject(item);
  ASSERT_EQ(result->AppendCopy(value), 0);
  ASSERT_EQ(result->AppendCopy(IntValue(2)), 0);
  CacheXQueryResult("", Text("q"), 1, result, 1, XQueryCacheDropCount());
  BmObject* first = nullptr;
  ASSERT_TRUE(LookupXQueryResult("", Text("q"), 2, &first));
  EXPECT_NE(first, result);
  ASSERT_EQ(static_cast<JsArray*>(first)->AppendCopy(IntValue(3)), 0);
  BmObject* second = nullptr;
  ASSERT_TRUE(LookupXQueryResult("", Text("q"), 3, &second));
  uint64_t count = 0;
  ASSERT_EQ(second->GetSize(&count), 0);
  EXPECT_EQ(count, 2u);
  BmVariant shared;
  ASSERT_EQ(second->GetElemByIndex(0, &shared), 0);
  EXPECT_EQ(shared.object, item);
  first->Release();
  second->Release();
  item->Release();
  result->Release();
}

uint64_t size_seen_by_log = 99;
void LogReadingTheCache(const char* log, const char* text, int) {
  // Would deadlock if the line were written under the cache's lock.
  if (std::string(log).empty() && std::string(text).rfind("CACHING XQUERY RESULT: ", 0) == 0) {
    size_seen_by_log = XQueryCacheSize();
  }
}

TEST_F(XqResultCacheTest, TheCachingLineIsWrittenBeforeTheLockIsTaken) {
  GetRuntimeHooks().write_log_line = &LogReadingTheCache;
  Store("q", 1, 1);
  EXPECT_EQ(size_seen_by_log, 0u);
  EXPECT_EQ(XQueryCacheSize(), 1u);
}

// The hooks' forms scope entries by the tenant of the calling thread's
// application.
TEST_F(XqResultCacheTest, TheHooksKeyByTheCurrentTenant) {
  Ref<XmApplication> one = Ref<XmApplication>::Adopt(new XmApplication());
  Ref<XmApplication> two = Ref<XmApplication>::Adopt(new XmApplication());
  one->tenantKey = BmStr::FromText("alpha");
  two->tenantKey = BmStr::FromText("beta");
  MultiTenantMode = true;
  SetCurrentApplication(one.get());
  JsArray* result = JsArray::CreateWithElement(IntValue(7));
  CacheXQueryResultNow(Text("for $e in c return $e"), 1, result, XQueryCacheDropCount());
  result->Release();
  BmObject* hit = nullptr;
  EXPECT_TRUE(LookupXQueryResultNow(Text("for $e in c return $e"), &hit));
  if (hit != nullptr) hit->Release();
  SetCurrentApplication(two.get());
  EXPECT_FALSE(LookupXQueryResultNow(Text("for $e in c return $e"), &hit));
  SetCurrentApplication(nullptr);
  MultiTenantMode = false;
}

}  // namespace
