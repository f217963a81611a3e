// Queries over an index: prefixes, exact words, patterns, fields, AND and
// OR, the word variants in both code pages, and searches beside updates.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <numeric>
#include <random>
#include <thread>

#include "base/bm_str.h"
#include "base/wide_lower_case_map.h"
#include "ft_db_fixture.h"
#include "fulltext/ft_query.h"
#include "util/global_settings.h"

namespace {

using Ids = std::vector<uint64_t>;

// Gives each test an index that is already open and empty, with lower-casing loaded first because
// queries depend on it. Tests write documents through Index(), which takes the index lock, and
// read them back through Search(). Expected ids are worked out from the document numbers, and
// counters in the index's stats show how an answer was reached.
class FtSearchTest : public FtDbTest {
 protected:
  void SetUp() override {
    FtDbTest::SetUp();
    ASSERT_EQ(LoadLowerCaseMapping(), 0);  // queries are lower-cased
    ASSERT_OK(OpenFtIndex(db_.get()));
  }
  // Hides the base class's Index() accessor, so tests must write FtDbTest::Index() to reach the
  // index itself. UpdateDoc runs with the index lock held, since searches may run on other
  // threads. A failed ASSERT_OK here leaves only this helper; the calling test goes on.
  void Index(uint64_t doc, const std::vector<std::string>& words) {
    std::lock_guard<std::mutex> guard(FtDbTest::Index()->lock);
    ASSERT_OK(FtDbTest::Index()->UpdateDoc(doc, words));
  }
};

TEST_F(FtSearchTest, QueryTable) {
  Index(1, {"manager", "sales"});
  Index(2, {"managers"});
  Index(3, {"manner"});
  Index(4, {"mango", "salesman"});
  // "salesman" can answer the query sales only as a prefix match. The numbers below are
  // zero-padded to one width, so comparing them as text agrees with their numeric order: 9 falls
  // below the bound of 10, while 10 and 123 pass.
  Index(5, {"%address.city=moscow", "%address.num=00000000009"});
  Index(6, {"%address.city=moscowx", "%address.num=00000000010"});
  // This value and "moscow region" both begin with moscow, so they show that a field query with =
  // compares the whole value.
  Index(7, {"%address.city=omsk", "%address.num=00000000123", "a"});
  Index(8, {"%address.city=moscow region"});
  Index(9, {"%Address.City=moscow"});  // a field declared with capitals
  // An unquoted word also matches as a prefix, even after an inner star: man*er finds "managers".
  // Quotes turn that off. One-letter words are dropped from a query, so a finds nothing although
  // document 7 holds that word. Queries are lower-cased but indexed words are not, so no field
  // query here reaches document 9.
  struct Case {
    const char* query;
    Ids ids;
  } cases[] = {
      {"manager", {1, 2}},
      {"MANAGER", {1, 2}},
      {"\"manager\"", {1}},
      {"man*er", {1, 2, 3}},
      {"*ager", {1, 2}},
      {"sales manager", {1}},
      {"  sales   manager  ", {1}},
      {"sales|manager", {1, 2, 4}},
      {"zzz|sales | manager", {1, 2, 4}},
      {"[address.city=moscow]", {5}},
      {"[address.city=moscow region]", {8}},
      {"[address.num>=00000000010]", {6, 7}},
      {"[address.num>=00000000010] [address.city=omsk]", {7}},
      {"[Address.City=moscow]", {5}},
      {"a b c", {}},
      {"a", {}},
      {"", {}},
      {"\"\"", {}},
      {"sales zzz", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Search(c.query), c.ids) << c.query;
}

TEST_F(FtSearchTest, AndStopsAtTheFirstTermWithoutDocuments) {
  Index(1, {"manager", "sales"});
  const uint64_t before = FtDbTest::Index()->stats.termLookups;
  EXPECT_EQ(Search("zzz sales manager"), Ids{});
  // The one lookup is for zzz; its empty result already settles the AND.
  EXPECT_EQ(FtDbTest::Index()->stats.termLookups - before, 1u);
  EXPECT_EQ(Search("zzz|sales|manager"), Ids{1});
  // The count still runs from the same starting value: one lookup for the AND query, then three
  // for the OR, which has to try each of its terms.
  EXPECT_EQ(FtDbTest::Index()->stats.termLookups - before, 4u);
}

TEST_F(FtSearchTest, QueryParsing) {
  FtQuery query;
  // Five parts give four terms, because the single letter x is dropped. Spaces around the = inside
  // brackets are kept as part of the path and the value, and >= is what clears exact.
  ASSERT_OK(ParseFtQuery(BmStr::FromText("Sales \"Exact\" [a.b>=0010] [c = d e] x"), &query));
  EXPECT_FALSE(query.orQuery);
  ASSERT_EQ(query.terms.size(), 4u);
  EXPECT_EQ(query.terms[0].text, "sales*");
  EXPECT_EQ(query.terms[1].text, "exact");
  EXPECT_EQ(query.terms[2].fieldPath, "a.b");
  EXPECT_EQ(query.terms[2].value, "0010");
  EXPECT_FALSE(query.terms[2].exact);
  EXPECT_EQ(query.terms[3].fieldPath, "c ");
  EXPECT_EQ(query.terms[3].value, " d e");
  EXPECT_TRUE(query.terms[3].exact);
  // Both words are one letter long, so no term is left and the parse reports 3.
  EXPECT_EQ(ParseFtQuery(BmStr::FromText(" x | y "), &query), 3);
}

// The variants of "1c" and "mba": the same words in the process code page.
struct VariantWords {
  uint64_t codePage;
  std::string cyrillic1c;  // the digit one and Cyrillic es, then more
  std::string mbaBe;       // Cyrillic em, be, a
  std::string mbaVe;       // Cyrillic em, ve, a
};

TEST_F(FtSearchTest, WordVariantsInBothCodePages) {
  const uint64_t saved = ProcessCodePage;
  const VariantWords pages[] = {
      {65001, "1\xD1\x81-pro", "\xD0\xBC\xD0\xB1\xD0\xB0x", "\xD0\xBC\xD0\xB2\xD0\xB0"},
      {1251, "1\xF1-pro", "\xEC\xE1\xE0x", "\xEC\xE2\xE0"},
  };
  for (const VariantWords& page : pages) {
    // The spellings are bytes of one code page, so it is switched before anything is indexed or
    // searched. The second pass reuses ids 10 to 15, and each update replaces the words of the
    // first pass.
    SetProcessCodePage(page.codePage);
    Index(10, {page.cyrillic1c});
    Index(11, {"1cbase"});
    Index(12, {page.mbaBe});
    Index(13, {page.mbaVe});
    Index(14, {"mbaz"});
    // Near misses: they share a beginning with the two groups but must not be found by either.
    Index(15, {"1d", "mb"});
    EXPECT_EQ(Search("1c"), (Ids{10, 11})) << page.codePage;
    EXPECT_EQ(Search("1C"), (Ids{10, 11})) << page.codePage;
    EXPECT_EQ(Search("mba*"), (Ids{12, 13, 14})) << page.codePage;
    // Quoted: each spelling as a whole word.
    EXPECT_EQ(Search("\"mba\""), Ids{13}) << page.codePage;
    // A longer word that merely starts like a group gets no second spelling, so document 10 stays
    // out.
    EXPECT_EQ(Search("1cb"), Ids{11}) << page.codePage;    // not a word of a group
  }
  // The expansions below expect UTF-8 bytes, so they rely on the code page put back here.
  SetProcessCodePage(saved);
  std::vector<std::string> words;
  ExpandFtQueryWord("1c*", &words);
  EXPECT_EQ(words, (std::vector<std::string>{"1c*", "1\xD1\x81*"}));
  // A second spelling is added only when the group's word stands at the start with nothing but a
  // star after it. The single result also shows that the call replaces what the vector held.
  ExpandFtQueryWord("*1c", &words);
  EXPECT_EQ(words, std::vector<std::string>{"*1c"});
  ExpandFtQueryWord("m*ba*", &words);
  EXPECT_EQ(words, std::vector<std::string>{"m*ba*"});
}

TEST_F(FtSearchTest, PrefixesAcrossManyChunks) {
  for (int doc = 0; doc < 2000; ++doc) {
    // Adding 100000 keeps the words at one length, so their text order is the document order:
    // w1010 covers w101000 to w101099, which are documents 1000 to 1099.
    Index(doc, {"w" + std::to_string(100000 + doc), doc % 10 == 0 ? "tenth" : "other"});
  }
  ASSERT_GT(FtDbTest::Index()->wordChunks.blocks.size(), 3u);
  Ids expected;
  for (uint64_t doc = 1000; doc < 1100; ++doc) expected.push_back(doc);
  EXPECT_EQ(Search("w1010"), expected);
  EXPECT_EQ(Search("\"w1010*9\""),
            (Ids{1009, 1019, 1029, 1039, 1049, 1059, 1069, 1079, 1089, 1099}));
  // Numbers ending in 99 are not multiples of ten, so both terms have documents but share none.
  // Those ending in 90 all are: 90, 190 and so on to 1990, twenty in all.
  EXPECT_EQ(Search("\"*99\" tenth"), Ids{});
  EXPECT_EQ(Search("\"*90\" tenth").size(), 20u);
}

// Readers always see the stable documents, in order, while a writer keeps
// changing others.
TEST_F(FtSearchTest, SearchesBesideUpdates) {
  for (uint64_t doc = 1; doc <= 150; ++doc) Index(doc, {"stable", "s" + std::to_string(doc)});
  std::atomic<bool> done{false};
  std::atomic<int> faults{0};
  std::vector<std::thread> readers;
  // Readers call Search without taking the lock themselves, while the writer below holds it for
  // each change. They only count faults, and the check waits until they have been joined.
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&] {
      while (!done) {
        std::vector<uint64_t> ids;
        if (FtDbTest::Index()->Search(BmStr::FromText("stable"), &ids) != 0) ++faults;
        // Sorted with no equal neighbours means strictly ascending, so a document returned twice
        // is a fault too.
        if (!std::is_sorted(ids.begin(), ids.end()) ||
            std::adjacent_find(ids.begin(), ids.end()) != ids.end()) {
          ++faults;
        }
        for (uint64_t doc = 1; doc <= 150; ++doc) {
          if (!std::binary_search(ids.begin(), ids.end(), doc)) {
            ++faults;
            break;
          }
        }
      }
    });
  }
  for (int round = 0; round < 600; ++round) {
    // Ids 1000 to 1089 stay clear of the stable documents 1 to 150.
    const uint64_t doc = 1000 + round % 90;
    std::lock_guard<std::mutex> guard(FtDbTest::Index()->lock);
    if (round % 3 == 2) {
      ASSERT_OK(FtDbTest::Index()->DeleteDoc(doc));
    } else {
      ASSERT_OK(FtDbTest::Index()->UpdateDoc(doc, {"stable", "churn" + std::to_string(round)}));
    }
  }
  done = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(faults, 0);
}

// A word's ids leave its chunks newest first and in runs (neighbour inserts,
// splits, the words of a pattern): whatever order documents were written
// and rewritten in, every query answers ascending and once each.
TEST_F(FtSearchTest, AnswersAscendingWhateverTheOrderOfUpdates) {
  constexpr uint64_t kDocs = 700;  // "all" spans several posting chunks
  auto words = [](uint64_t n) {
    std::vector<std::string> w{"all", "n" + std::to_string(n % 7)};
    if (n % 2 == 0) w.push_back("even");
    if (n % 3 == 0) w.push_back("third");
    return w;
  };
  auto expect = [&](auto keep) {
    Ids ids;
    for (uint64_t doc = 1; doc <= kDocs; ++doc) {
      if (keep(doc)) ids.push_back(doc);
    }
    return ids;
  };
  Ids ascending(kDocs);
  std::iota(ascending.begin(), ascending.end(), 1);
  const Ids descending(ascending.rbegin(), ascending.rend());
  Ids shuffled = ascending;
  // The fixed seed gives the same shuffle on each run of a build, so a failure can be repeated.
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(5));
  const Ids* const orders[] = {&ascending, &descending, &shuffled};
  for (const Ids* order : orders) {
    // Other words first, so that the final ones are partly rewrites.
    for (uint64_t doc : *order) Index(doc, words(doc + 1));
    // Document 6, for example, first gets the words of 7 (all, n0) and now those of 6 (all, n6,
    // even, third), so stale pairs must go as new ones come.
    for (uint64_t doc : *order) Index(doc, words(doc));
    ASSERT_GT(FtDbTest::Index()->postingChunks.blocks.size(), 3u);
    EXPECT_EQ(Search("all"), ascending);
    // The pattern covers seven words, n0 to n6, whose separate id lists have to come out as one
    // ascending list.
    EXPECT_EQ(Search("n*"), ascending);
    EXPECT_EQ(Search("third all even"), expect([](uint64_t d) { return d % 6 == 0; }));
    // Multiples of 6 are in both lists and must still appear once.
    EXPECT_EQ(Search("even|third"), expect([](uint64_t d) { return d % 2 == 0 || d % 3 == 0; }));
    EXPECT_EQ(Search("\"n1\"|\"n2\""), expect([](uint64_t d) { return d % 7 == 1 || d % 7 == 2; }));
  }
}

// Repeated queries take their chunks from memory; every write reaches the
// kept copies, so a query after changes sees them; without a budget each
// query reads the file again.
TEST_F(FtSearchTest, ReadCacheAnswersRepeatsAndFollowsWrites) {
  FtIndex* index = FtDbTest::Index();
  for (uint64_t doc = 1; doc <= 600; ++doc) Index(doc, {"kept", doc % 2 ? "odd" : "even"});
  ASSERT_EQ(Search("kept odd").size(), 300u);
  // Taken after a first query has filled the cache, so the repeat must add hits and no block
  // reads.
  const uint64_t reads = index->stats.blockReads;
  const uint64_t hits = index->stats.readCacheHits;
  ASSERT_EQ(Search("kept odd").size(), 300u);
  EXPECT_EQ(index->stats.blockReads, reads);
  EXPECT_GT(index->stats.readCacheHits, hits);
  // Deletes empty and free chunks, updates rewrite and split them.
  Ids expected;
  // Three fates: multiples of 3 and all below 200 are deleted; those with remainder 1 are
  // rewritten and gain "odd" whatever their number; those with remainder 2 stay as they were. So
  // 400 and 401 match "kept odd" afterwards, while 402 is gone and 404 is still "even".
  for (uint64_t doc = 1; doc <= 600; ++doc) {
    std::lock_guard<std::mutex> guard(index->lock);
    if (doc % 3 == 0 || doc < 200) {
      ASSERT_OK(index->DeleteDoc(doc));
    } else if (doc % 3 == 1) {
      ASSERT_OK(index->UpdateDoc(doc, {"kept", "odd", "w" + std::to_string(doc)}));
    }
  }
  for (uint64_t doc = 200; doc <= 600; ++doc) {
    if (doc % 3 == 1 || (doc % 3 == 2 && doc % 2 == 1)) expected.push_back(doc);
  }
  EXPECT_EQ(Search("kept odd"), expected);
  Ids fours;  // the rewritten documents 400 to 499
  // 400 leaves remainder 1, so steps of 3 visit exactly the rewritten ones, up to 499. Words such
  // as w4 or w40 cannot interfere, as documents below 200 were deleted.
  for (uint64_t doc = 400; doc < 500; doc += 3) fours.push_back(doc);
  EXPECT_EQ(Search("w4*"), fours);
  // A budget of one block is also too small for the chunks this query needs, so it has to go back
  // to the file as with none.
  for (uint64_t budget : {uint64_t{0}, uint64_t{FtIndex::kNewBlockSize}}) {
    index->SetReadCacheBudget(budget);
    const uint64_t before = index->stats.blockReads;
    EXPECT_EQ(Search("kept odd"), expected) << budget;
    EXPECT_EQ(Search("kept odd"), expected) << budget;
    EXPECT_GT(index->stats.blockReads, before) << budget;
  }
}

TEST_F(FtSearchTest, ReadCacheBoundComesFromTheSettings) {
  (void)GlobalSettings.AppendPair("FTI-CACHE-MB", "0");
  // The result is kept and checked only after the settings are cleared; asserting at once could
  // return early and leave the setting to later tests.
  const int reopened = Reopen();
  GlobalSettings.Clear();
  ASSERT_OK(reopened);
  Index(1, {"alone"});
  for (int round = 0; round < 2; ++round) EXPECT_EQ(Search("alone"), Ids{1});
  EXPECT_EQ(FtDbTest::Index()->stats.readCacheHits, 0u);
}

}  // namespace
