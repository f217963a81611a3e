// Conditions of a catalog query answered before its records are read by
// something other than its own indexes: a join over a second catalog of
// the same database, and doc-contains through a full-text double that
// answers fixture ids (evaluated record by record too).
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/caller_context.h"
#include "app/restricted_zone.h"
#include "documents/save_hooks.h"
#include "forms/form_settings.h"
#include "storage/own_ft_search.h"
#include "xdb/xdb_storage.h"
#include "xq_planner_fixture.h"

namespace {

constexpr char kAccountsForm[] =
    "<QARSO-FORM CATALOG=\"1\"><METHOD NAME=\"MatchDoc\" EXPR=\"false\"/><accounts>"
    "<account MULTIPLE=\"1\"><METHOD NAME=\"OnBuild\" EXPR=\"1\"/>"
    "<id TYPE=\"integer\"/><name TYPE=\"string\"/></account></accounts></QARSO-FORM>";

constexpr char kLinksForm[] =
    "<QARSO-FORM CATALOG=\"1\"><METHOD NAME=\"MatchDoc\" EXPR=\"false\"/><links>"
    "<link MULTIPLE=\"1\"><METHOD NAME=\"OnBuild\" EXPR=\"1\"/>"
    "<id TYPE=\"integer\"/><ref TYPE=\"integer\"/><sref TYPE=\"string\"/>"
    "<active TYPE=\"bool\"/><extra TYPE=\"integer\" MULTIPLE=\"1\"/></link></links></QARSO-FORM>";

std::vector<uint64_t> ft_ids;
int ft_searches = 0;
int SearchDouble(void*, const BmStr& query, std::vector<uint64_t>* ids) {
  ++ft_searches;
  *ids = ft_ids;
  return std::string(query.Text(), query.length) == "fail" ? 13 : 0;
}

// The "FT-V2" provider: ids 3 and 5 for the object type "account", and
// the string "5" for the text "as-text".
struct ProviderDouble : FulltextSearchProvider {
  int Query(XmDb*, const BmStr& object_type, const BmStr& text, VariantArray* ids) override {
    if (std::string(object_type.Text(), object_type.length) != "account") return 3;
    if (std::string(text.Text(), text.length) == "as-text") {
      return AppendVariantCopy(ids, StrValue("5"));
    }
    for (int64_t id : {3, 5}) {
      if (int status = AppendVariantCopy(ids, IntValue(id))) return status;
    }
    return 0;
  }
};
ProviderDouble provider_double;

class XqCatalogJoinTest : public XqCatalogPlannerTest {
 protected:
  const char* FormText() const override { return kAccountsForm; }
  void Fill() override {
    for (int64_t id = 1; id <= 40; ++id) {
      XmElem* record = NewRecord(id);
      Set(record, "name", StrValue(("acc" + std::to_string(id)).c_str()));
      ASSERT_OK(storage_->ProcessRecord(record, false));
    }
  }
  void SetUp() override {
    XqCatalogPlannerTest::SetUp();
    dir_.WriteFile("links.xmd", kLinksForm);
    BmUrl url;
    ASSERT_OK(url.Parse(("file://" + (dir_.path() / "links.xmd").string()).c_str(), BmUrl::Empty()));
    ASSERT_OK(FetchFormByUrl(url, nullptr, &links_form_));
    links_ = new XdbStorage(nullptr, links_form_);
    links_path_ = (dir_.path() / "links.xdb").string();
    links_->file_path = BmStr::FromText(links_path_.c_str());
    ASSERT_OK(links_->catalog_url.Parse(("x-local://" + links_path_).c_str(), BmUrl::Empty()));
    ASSERT_OK(links_->CreateNewFile());
    // Link i refers to account i % 17 + 1; every third one is inactive.
    for (int64_t id = 1; id <= 60; ++id) {
      XmElem* link = NewRecord(id, links_form_);
      Set(link, "ref", IntValue(id % 17 + 1));
      Set(link, "sref", StrValue(std::to_string(id % 17 + 1).c_str()));
      Set(link, "active", BoolValue(id % 3 != 0));
      ASSERT_OK(links_->ProcessRecord(link, false));
    }
    ASSERT_OK(db_->ListCatalog(links_));
    storage_->database = db_;
    links_->database = db_;
    saved_ft_ = GetOwnFtSearchHooks();
    saved_save_ = GetSaveHooks();
    GetOwnFtSearchHooks().search = &SearchDouble;
    ft_searches = 0;
  }
  void TearDown() override {
    db_->ownFtIndex = nullptr;
    GetOwnFtSearchHooks() = saved_ft_;
    GetSaveHooks() = saved_save_;
    ObjectModel = false;
    XqCatalogPlannerTest::TearDown();
  }
  // The ids of the accounts the query returns, ascending; or the failure.
  std::string Accounts(const std::string& where, std::string* plan = nullptr) {
    const std::string text = "for $x in accounts where " + where + " return $x";
    XqNodePtr root;
    if (int status = ParseXQuery(BmStr::FromText(text.c_str()), &root)) return xqeval::Failure(status);
    ClearThreadError();
    XqEvalContext context;
    BmObject* result = nullptr;
    if (int status = context.Evaluate(BmStr::FromText(text.c_str()), root.get(), &result)) {
      // A built-in's own error is the inner one.
      BmErrorInfo* error = CurrentErrorFor(status);
      if (error != nullptr && error->inner != nullptr) {
        return "!" + std::to_string(status) + " " + error->inner->message.Text();
      }
      return xqeval::Failure(status);
    }
    if (plan != nullptr) *plan = result->GetClassName().Text();
    std::vector<int64_t> ids;
    BmVariant value;
    uint64_t position = 0;
    uint64_t next = 0;
    while (result->GetNext(position, &value, &next) == 0) {
      position = next;
      BmVariant id;
      EXPECT_OK(static_cast<XmElem*>(value.object)->FindChildByName(AtomOf("id"))->GetValue(&id));
      ids.push_back(id.integer);
      ReleaseValueObject(value);
      value.SetUndefined();
    }
    result->Release();
    std::sort(ids.begin(), ids.end());
    std::string out;
    for (int64_t id : ids) out += (out.empty() ? "" : ",") + std::to_string(id);
    return out;
  }
  // The accounts referred to by active links: i % 17 + 1 for i not a
  // multiple of 3, i in 1..60.
  static std::string ActiveTargets() {
    std::vector<int64_t> ids;
    for (int64_t i = 1; i <= 60; ++i) {
      if (i % 3 != 0) ids.push_back(i % 17 + 1);
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::string out;
    for (int64_t id : ids) out += (out.empty() ? "" : ",") + std::to_string(id);
    return out;
  }

  XmForm* links_form_ = nullptr;  // borrowed from the form registry
  XdbStorage* links_ = nullptr;  // the database's list holds it
  std::string links_path_;
  OwnFtSearchHooks saved_ft_;
  SaveHooks saved_save_;
};

TEST_F(XqCatalogJoinTest, AJoinGivesTheRecordsActiveLinksReferToOnce) {
  std::string plan;
  EXPECT_EQ(Accounts("some $y in links satisfies ($y/ref = $x/id and $y/active = true())", &plan),
            ActiveTargets());
  EXPECT_EQ(plan, "XqStorageSidsEnumerator");
  EXPECT_EQ(Accounts("some $y in links satisfies ($y/active = true() and $x/id = $y/ref)"),
            ActiveTargets());
  // Joined with a further condition on the outer record.
  EXPECT_EQ(Accounts("some $y in links satisfies ($y/ref = $x/id and $y/id <= 3) and $x/id > 2"),
            "3,4");
  // A text join field names no integer id: nothing, and no error.
  EXPECT_EQ(Accounts("some $y in links satisfies ($y/sref = $x/id and $y/active = true())"), "");
  // A link without the join field stops the query.
  EXPECT_EQ(Accounts("some $y in links satisfies ($y/extra = $x/id and $y/active = true())"),
            "!8 Join key is not found");
}

TEST_F(XqCatalogJoinTest, AJoinedCatalogThatCannotBeReadFailsTheQuery) {
  ASSERT_OK(links_->FlushAll());
  links_->DropDataBlockCache();
  const uint64_t k = links_->data_blocks[links_->data_blocks.count - 1];
  FILE* file = fopen(links_path_.c_str(), "r+b");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(fseek(file, static_cast<long>(k * links_->block_size), SEEK_SET), 0);
  const std::string garbage(links_->block_size, '\xff');
  ASSERT_EQ(fwrite(garbage.data(), 1, garbage.size(), file), garbage.size());
  fclose(file);
  const std::string got =
      Accounts("some $y in links satisfies ($y/ref = $x/id and $y/active = true())");
  EXPECT_EQ(got.substr(0, 1), "!") << got;
}

// The planner answers doc-contains on the id from the full-text search,
// without calling the built-in: a caller's text in a restricted zone is
// refused before any search runs, as the call itself is.
TEST_F(XqCatalogJoinTest, DocContainsOfACallersQueryInAZoneIsRefusedBeforeTheSearch) {
  int own_index = 0;
  db_->ownFtIndex = &own_index;
  ft_ids = {2, 3};
  RestrictedZone zone;
  zone.name = BmStr::FromText("kiosk");
  ASSERT_OK(zone.catalogs.Append(AtomOf("accounts")));
  CallerContext caller;
  caller.zone = &zone;
  ScopedCaller scoped(caller);
  const std::string text =
      "for $x in accounts where doc-contains($x/id, 'data', 'invoice') return $x";
  for (bool callers_text : {true, false}) {
    ft_searches = 0;
    XqEvalContext context;
    context.callerQuery = callers_text;
    const std::string got = xqeval::RunIn(&context, text.c_str());
    if (callers_text) {
      EXPECT_EQ(got, "!8 Not allowed in restricted zone");
      EXPECT_EQ(ft_searches, 0);
    } else {
      EXPECT_EQ(got, "<XmElem>,<XmElem>");  // the application's own query
      EXPECT_EQ(ft_searches, 1);
    }
  }
}

TEST_F(XqCatalogJoinTest, DocContainsReadsTheIdsTheFullTextSearchFinds) {
  int own_index = 0;
  db_->ownFtIndex = &own_index;
  ft_ids = {2, 3, 17, 99999};
  std::string plan;
  EXPECT_EQ(Accounts("doc-contains($x/id, 'data', 'invoice')", &plan), "2,3,17");
  EXPECT_EQ(plan, "XqStorageSidsEnumerator");
  EXPECT_EQ(ft_searches, 1);
  EXPECT_EQ(Accounts("doc-contains($x/id, '', 'invoice') and $x/id > 2"), "3,17");
  EXPECT_EQ(Accounts("doc-contains($x/id, 'data', 'fail')"), "!13");
  // Record by record (the call is not on the id path): one search serves
  // every record of the evaluation; a second text is refused.
  ft_searches = 0;
  EXPECT_EQ(Accounts("doc-contains($x/id + 0, 'data', 'invoice')"), "2,3,17");
  EXPECT_EQ(ft_searches, 1);
  ft_searches = 0;
  EXPECT_EQ(Accounts("doc-contains($x/id + 0, 'data', 'invoice') and "
                     "doc-contains($x/id + 0, 'data', 'paid')"),
            "!8 ");  // the call fails with 3, which carries no message
  EXPECT_EQ(ft_searches, 1);
}

TEST_F(XqCatalogJoinTest, WithFtV2TheProviderGivesTheIds) {
  GetSaveHooks().ft_v2 = [] { return true; };
  GetOwnFtSearchHooks().provider = [](XmDb*) -> FulltextSearchProvider* { return &provider_double; };
  EXPECT_EQ(Accounts("doc-contains($x/id, 'data', 'invoice')"), "3,5");
  EXPECT_EQ(ft_searches, 0);
  // String ids fail the query rather than drop out of the answer unseen.
  EXPECT_EQ(Accounts("doc-contains($x/id, 'data', 'as-text')").substr(0, 2), "!3");
}

TEST_F(XqCatalogJoinTest, DocContainsRefusals) {
  int own_index = 0;
  db_->ownFtIndex = &own_index;
  GetSaveHooks().ft_v2 = [] { return true; };
  EXPECT_EQ(Accounts("doc-contains($x/id + 0, 'data', 'invoice')"), "!8 Invalid query");
  GetSaveHooks().ft_v2 = [] { return false; };
  ObjectModel = true;
  EXPECT_EQ(Accounts("doc-contains($x/id + 0, 'data', 'invoice')"),
            "!8 Object type is not known");
  // An empty text is true without any search.
  std::string all;
  for (int id = 1; id <= 40; ++id) all += (all.empty() ? "" : ",") + std::to_string(id);
  EXPECT_EQ(Accounts("doc-contains($x/id + 0, 'data', '')"), all);
  EXPECT_EQ(ft_searches, 0);
}

}  // namespace
