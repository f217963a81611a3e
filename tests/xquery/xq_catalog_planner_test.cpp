// Which FLWORs bind to their catalog, which fields a record subset asks
// for, and the planner's first rules over a block-file catalog registered
// in an application of the test's own: where false(), the bare walk (the
// catalog itself or a field subset), and the in-memory road.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/ref.h"
#include "documents/document_hooks.h"
#include "elements/object_model_hooks.h"
#include "forms/form_source_hooks.h"
#include "storage/xm_db_registry.h"
#include "script/js_array.h"
#include "storage/xm_db.h"
#include "elements/elem_fields.h"
#include "xdb/xdb_storage.h"
#include "xdb/xdb_total_enumerator.h"
#include "xquery/xq_index_rewrite.h"
#include "xquery/xq_result_cache.h"
#include "storage/catalog_update.h"
#include "storage/record_id.h"
#include "support/command_peer.h"
#include "support/log_capture.h"
#include "xdb/xdb_index_def.h"
#include "xq_planner_fixture.h"
#include "xq_same_answer_cases.h"

namespace {

// Binding gives "unbound", or "bound:" followed by the field names the return clause needs. An
// empty list after "bound:" means whole records. Field lists of string literals bind, while a
// number among them, a plain path or a second for variable does not.
TEST_F(XqCatalogPlannerTest, OneForOverACatalogReturningItsRecordsBinds) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"for $e in staff return $e", "bound:"},
      {"for $e in staff where $e/id > 1 order by $e/name return $e", "bound:"},
      // The requested order stays; the method's DEPENDS name follows.
      {"for $e in staff return $e/Fields('name', 'id')", "bound: name id boss"},
      {"for $e in staff return $e/Fields('boss')", "bound: boss"},
      {"for $e in staff return $e/Fields('name', 1)", "unbound"},
      {"for $e in staff return $e/name", "unbound"},
      {"for $e in staff return $f", "unbound"},
      {"for $e in staff, $f in staff return $e", "unbound"},
      {"for $e at $i in staff return $e", "unbound"},
      {"let $e := staff return $e", "unbound"},
      {"for $e in nothing_here return $e", "unbound"},
      // A name no form declares is not made an atom by a query text, and
      // binds as any other name that is no field.
      {"for $e in staff return $e/Fields('zq_never_declared_name')", "bound: ? boss"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(Binding(text), expected) << text;
}

// Whether a field list binds does not hang on the names earlier texts or
// data made: a name no form declares is no field before and after.
TEST_F(XqCatalogPlannerTest, FieldListsBindAloneOfNamesMadeElsewhere) {
  // The fields of each record the query answers, as name=value.
  auto answer = [this](const char* text) {
    // On a parse or evaluation failure the text of error 8 is returned, so a broken query shows up
    // in the comparison instead of crashing the loop.
    XqNodePtr root;
    BmObject* result = nullptr;
    if (ParseXQuery(BmStr::FromText(text), &root) != 0 ||
        context_.Evaluate(BmStr::FromText(text), root.get(), &result) != 0) {
      return xqeval::Failure(8);
    }
    std::string out;
    BmVariant value;
    uint64_t position = 0;
    uint64_t next = 0;
    while (result->GetNext(position, &value, &next) == 0) {
      out += out.empty() ? "" : ";";
      for (XmElem* field : static_cast<XmElem*>(value.object)->Children) {
        BmStr field_text;
        field->GetValueText(&field_text);
        out += std::string(field->Name().Text()) + "=" + field_text.Text() + " ";
      }
      // The object GetNext handed out is given back before the variant is reset; the next GetNext
      // call then starts from an empty value.
      ReleaseValueObject(value);
      value.SetUndefined();
      position = next;
    }
    result->Release();
    return out;
  };
  // The order matters here: the query must be bound and answered once before the name is interned.
  // After that, the "?" in the binding turns into the name, while the records answered stay the
  // same.
  const char* text = "for $e in staff return $e/Fields('zq_named_later', 'id')";
  EXPECT_EQ(Binding(text), "bound: ? id boss");  // boss: what Label reads
  const std::string before = answer(text);
  // boss is in the answer although the query did not ask for it, because the method's dependency
  // is added to the list. The undeclared name adds no field.
  EXPECT_EQ(before, "id=1 boss=0 ;id=2 boss=1 ;id=3 boss=2 ");
  (void)MemberNameTable().InternText("zq_named_later");
  EXPECT_EQ(Binding(text), "bound: zq_named_later id boss");
  EXPECT_EQ(answer(text), before);
}

TEST_F(XqCatalogPlannerTest, HierarchyQueriesAskForTheLevelFields) {
  const std::string fields = Binding("for $e in staff order by $e/Hier() return $e/Fields('name')");
  // Two spellings of the level fields are accepted. In both, the requested name comes first, then
  // boss, then the pair for the levels.
  EXPECT_TRUE(fields == "bound: name boss __hlevel __hcc" || fields == "bound: name boss hlevel hce")
      << fields;
}

TEST_F(XqCatalogPlannerTest, FalseWhereAndBareWalksNeedNoRecords) {
  // A where of false() gives an empty result, but whether it is hierarchical still follows the
  // query: ordering by Hier() makes it so, and leaving that out makes it flat.
  BmObject* none = Plan("for $e in staff where false() order by $e/Hier() return $e");
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(Records(none), "");
  EXPECT_TRUE(none->IsHierarchical());
  none->Release();
  BmObject* flat = Plan("for $e in staff where false() return $e");
  EXPECT_FALSE(flat->IsHierarchical());
  flat->Release();

  BmObject* whole = Plan("for $e in staff return $e");
  // With no condition, order or field list there is nothing to compute, so the plan is the catalog
  // object itself. It is released like any other plan.
  EXPECT_EQ(whole, storage_);
  whole->Release();

  BmObject* subset = Plan("for $e in staff return $e/Fields('name')");
  EXPECT_STREQ(subset->GetClassName().Text(), "XdbTotalEnumerator");
  // The requested field comes first, and boss follows as the dependency of the method, the same
  // list that Binding shows.
  EXPECT_EQ(Records(subset), "name=Ann boss=0|name=Bob boss=1|name=Cid boss=2");
  subset->Release();
}

TEST_F(XqCatalogPlannerTest, OtherQueriesRunInMemory) {
  // boss is 0 for Ann, 1 for Bob and 2 for Cid, so the condition drops Ann, and descending names
  // put Cid before Bob.
  BmObject* result = Plan("for $e in staff where $e/boss > 0 order by $e/name descending return $e");
  EXPECT_EQ(Records(result), "id=3 boss=2 name=Cid|id=2 boss=1 name=Bob");
  result->Release();
  // Ids 1 and 3 remain, hence two members. In the semi-join that follows, Bob's boss 1 is Ann's id
  // and Cid's boss 2 is Bob's, while Ann's boss 0 matches no id.
  EXPECT_EQ(Run("for $e in staff where $e/id != 2 order by $e/id return $e/Fields('id')"),
            "member,member");
  // The semi-join's own catalog query is answered now, record by record.
  EXPECT_EQ(Run("for $p in staff where some $q in staff satisfies $q/id = $p/boss "
                "order by $p/id return $p/name"),
            "name=Bob,name=Cid");
}

// CreateFieldsCopy and CreateFieldsElem treat the same list differently: the copy passes over a
// name that is no field, the skeleton fails on it.
TEST_F(XqCatalogPlannerTest, FieldSubsetsKeepTheRequestedOrder) {
  XmElem* record = NewRecord(9);
  Set(record, "name", StrValue("Dan"));
  ASSERT_OK(AddInstance(record, "tag")->SetValue(StrValue("x")));
  TArray<uint64_t> fields;
  for (const char* name : {"tag", "name", "Label", "zq_absent", "id"}) {
    ASSERT_OK(fields.Append(AtomOf(name)));
  }
  // The second tag is added after name, so it is not next to the first one in the record. The copy
  // must still bring both together at the place where tag was asked for.
  ASSERT_OK(AddInstance(record, "tag")->SetValue(StrValue("y")));
  XmElem* copy = nullptr;
  ASSERT_OK(CreateFieldsCopy(record, fields, &copy));
  // Both instances of the MULTIPLE field, then name and id; the method and
  // the unknown name make nothing.
  EXPECT_EQ(Values(copy, false), "tag=x,tag=y,name=Dan,id=9");
  copy->Release();
  XmElem* same = nullptr;
  // An empty list means all fields, and the record itself comes back instead of a copy. It is
  // released once for this result and once more at the end for the creation.
  ASSERT_OK(CreateFieldsCopy(record, TArray<uint64_t>(), &same));
  EXPECT_EQ(same, record);
  same->Release();

  // The skeleton: a method or MULTIPLE name makes nothing, an unknown one fails.
  XmElem* skeleton = nullptr;
  TArray<uint64_t> known;
  for (const char* name : {"name", "Label", "tag", "id"}) ASSERT_OK(known.Append(AtomOf(name)));
  ASSERT_OK(CreateFieldsElem(record->FormElem, known, &skeleton));
  EXPECT_EQ(Values(skeleton, false), "name,id");
  skeleton->Release();
  // Error text is kept per thread, so it is cleared first; the message checked below can then come
  // only from the failing call.
  ClearThreadError();
  // This is the list that the copy accepted above, with tag, name, Label, zq_absent and id. The
  // skeleton call returns 8 because of zq_absent.
  EXPECT_EQ(CreateFieldsElem(record->FormElem, fields, &skeleton), 8);
  EXPECT_EQ(xqeval::Failure(8), "!8 No such field: zq_absent");
  record->Release();
}

}  // namespace

namespace {

// f and g carry indexes, h and pad do not, so tests can mix conditions an index answers with ones
// that need the record. The pad field alone brings 2000 * 150 = 300,000 bytes, which spreads the
// records over many data blocks.
constexpr char kIndexedForm[] =
    "<QARSO-FORM CATALOG=\"1\"><METHOD NAME=\"MatchDoc\" EXPR=\"false\"/><items>"
    "<item MULTIPLE=\"1\"><METHOD NAME=\"OnBuild\" EXPR=\"1\"/>"
    "<id TYPE=\"integer\"/><f TYPE=\"integer\" INDEXED=\"1\"/><g TYPE=\"integer\" INDEXED=\"1\"/>"
    "<h TYPE=\"string\"/><pad TYPE=\"string\"/></item></items></QARSO-FORM>";

// Expected counts in the tests below follow from this number. It is smaller than 97 * 53 = 5141,
// so a given pair of f and g values occurs in at most one record.
constexpr int kItems = 2000;

// About 2000 records with indexes on f and g; h has none.
class XqCatalogIndexTest : public XqCatalogPlannerTest {
 protected:
  const char* FormText() const override { return kIndexedForm; }
  void Fill() override {
    for (int i = 1; i <= kItems; ++i) {
      XmElem* record = NewRecord(i);
      // Values 1 to 60 occur 21 times, 0 and 61 to 96 occur 20 times: 60 * 21 + 37 * 20 = 2000.
      // For example f = 5 holds for ids 5, 102 and so on up to 1945.
      Set(record, "f", IntValue(i % 97));
      // The factor 7 keeps g from rising along with the id: record 7 gets 49 and record 8 gets 56
      // % 53 = 3. An order by g thus differs from the order in which records were stored.
      Set(record, "g", IntValue((i * 7) % 53));
      Set(record, "h", StrValue(("h" + std::to_string(i % 5)).c_str()));
      Set(record, "pad", StrValue(std::string(150, 'p').c_str()));
      ASSERT_OK(storage_->ProcessRecord(record, false));
    }
  }
  // The records' ids joined by ','; sorted when the order is not defined.
  static std::string Ids(BmObject* sequence, bool sorted) {
    std::vector<int64_t> ids;
    BmVariant value;
    uint64_t position = 0;
    uint64_t next = 0;
    while (sequence->GetNext(position, &value, &next) == 0) {
      position = next;
      XmElem* id = static_cast<XmElem*>(value.object)->FindChildByName(AtomOf("id"));
      BmStr text;
      if (id != nullptr) id->GetValueText(&text);
      ids.push_back(atoll(text.Text()));
      ReleaseValueObject(value);
      value.SetUndefined();
    }
    // The ids are sorted as numbers, not as text, so 2 comes before 10.
    if (sorted) std::sort(ids.begin(), ids.end());
    std::string out;
    for (int64_t id : ids) out += (out.empty() ? "" : ",") + std::to_string(id);
    return out;
  }
  // The same query read in memory through a variable holding the catalog.
  std::string InMemory(const std::string& clauses, bool sorted) {
    // The variable c must be bound to the catalog in context_ before this is called. Reading
    // through a variable instead of the catalog's name is what keeps the query away from the
    // planner.
    const std::string text = "for $e in $c " + clauses + " return $e";
    XqNodePtr root;
    EXPECT_OK(ParseXQuery(BmStr::FromText(text.c_str()), &root));
    EXPECT_EQ(root->kind, kXqFlwor);
    // The where and the order keys are marked by hand on the parsed tree, and this has to happen
    // before Evaluate runs it.
    if (root->where != nullptr) root->where->MarkRecordPaths();
    for (XqOrderSpec& spec : root->orderSpecs) spec.key->MarkRecordPaths();
    BmObject* result = nullptr;
    EXPECT_OK(context_.Evaluate(BmStr::FromText(text.c_str()), root.get(), &result));
    if (result == nullptr) return "failed";
    std::string out = Ids(result, sorted);
    result->Release();
    return out;
  }
  // Runs the clauses over the catalog by name, so that the planner takes part. Like InMemory it
  // answers "failed" when there is no result. Two failures would therefore compare equal, which is
  // why callers also check the expected text against "failed".
  std::string Planned(const std::string& clauses, bool sorted) {
    BmObject* result = Plan("for $e in items " + clauses + " return $e");
    if (result == nullptr) return "failed";
    std::string out = Ids(result, sorted);
    result->Release();
    return out;
  }
  // The where of text after the index rewrite: its kinds, an id set with
  // its size.
  std::string Rewritten(const char* where, int* status) {
    const std::string text = std::string("for $e in items where ") + where + " return $e";
    XqNodePtr root;
    EXPECT_OK(ParseXQuery(BmStr::FromText(text.c_str()), &root));
    *status = RewriteIndexConditions(root->where.get(), root->clauses[0].var, storage_);
    // The rewrite changes the tree in place, and the merge runs only if it succeeded. The shape is
    // read in either case, so a failing rewrite still shows what it left behind.
    if (*status == 0) *status = MergeIdSets(root->where.get());
    return Shape(root->where.get());
  }
  // Writes the tree as text for comparison. Other node kinds, such as a call that was not
  // rewritten, come out as "other".
  static std::string Shape(const XqNode* node) {
    switch (node->kind) {
      case kXqIdSetTest:
        return "ids(" + std::to_string(node->idSet.count) + ")";
      case kXqCompare:
        return "compare";
      case kXqOperator: {
        std::string out = node->op == kXqAnd ? "and(" : node->op == kXqOr ? "or(" : "op(";
        // A space follows each operand, the last one too, so the expected texts look like
        // "or(ids(21) compare )".
        for (const XqNodePtr& item : node->items) out += Shape(item.get()) + " ";
        return out + ")";
      }
      default:
        return "other";
    }
  }
};

TEST_F(XqCatalogIndexTest, IndexedAnswersEqualThoseReadInMemory) {
  // InMemory reads the catalog through this variable.
  Bind("c", storage_);
  const std::vector<std::string> wheres = {
      "where $e/f = 5",
      "where $e/f = 5 and $e/g = 7",
      "where $e/f = 5 or $e/h = 'h1'",
      "where $e/f != 5 and $e/g = 3",
      "where $e/f > 10 and $e/f < 20",
      "where $e/f < 20 and $e/f > 10",
      "where $e/f >= 10 and $e/f <= 20 and $e/g = 4",
      "where $e/f > 90",
      "where $e/g <= 2",
      "where $e/f = 1000",
      "where MatchSome($e/f, (1, 2, 3))",
      "where MatchSome($e/f, ())",
      "where MatchSome($e/f, 4) and $e/h = 'h2'",
      "where $e/h = 'h3'",
      "where ($e/f != 5 or $e/g = 9) and $e/g > 40",
      "where ($e/f = 1 or $e/f = 2) and $e/g < 30",
      "where $e/g = 3 or $e/g = 4 or $e/f = 6",
  };
  for (const std::string& where : wheres) {
    SCOPED_TRACE(where);
    const std::string expected = InMemory(where, true);
    // Without this check, a query failing on both roads would pass as equal answers.
    EXPECT_NE(expected, "failed");
    EXPECT_EQ(Planned(where, true), expected);
    // Many records share a g value, so the id is added as a second key. The order is then fully
    // defined, and the two lists can be compared as they come, without sorting.
    const std::string ordered = where + " order by $e/g descending, $e/id";
    EXPECT_EQ(Planned(ordered, false), InMemory(ordered, false));
  }
  EXPECT_EQ(Planned("order by $e/f, $e/id", false), InMemory("order by $e/f, $e/id", false));
}

// A range built while testing each record is given back with it: the
// records' ranges together (60,000 values) pass a small budget, one never
// does, and one past the budget still stops the query.
TEST_F(XqCatalogIndexTest, ARangeBuiltPerRecordIsGivenBack) {
  // The setter returns the budget that was in force. It holds beyond this test's context, so it is
  // put back below before the expectations are checked.
  const uint64_t before = SetXqEvalValueBudget(10000);
  // No number from 1 to 30 equals 0, so the inner test is false for each record and all 2000 are
  // kept.
  const std::string kept =
      Planned("where $e/h != 'zz' and (some $x in (1 to 30) satisfies $x = 0) = false()", true);
  // The range has 10001 values, one more than the budget, so a single record is enough to stop the
  // query.
  const BmStr over = BmStr::FromText(
      "for $e in items where $e/h != 'zz' and "
      "(some $x in (1 to 10001) satisfies $x = 0) = false() return $e");
  XqNodePtr root;
  ASSERT_OK(ParseXQuery(over, &root));
  // Evaluated directly rather than through Planned, because the status and the error text are both
  // needed below.
  XqEvalContext context;
  BmObject* result = nullptr;
  const int status = context.Evaluate(over, root.get(), &result);
  const std::string message = status != 0 ? GetFailureText(status).Text() : "";
  if (result != nullptr) result->Release();
  SetXqEvalValueBudget(before);
  // Ids are joined by commas, so 2000 ids have 1999 of them.
  EXPECT_EQ(std::count(kept.begin(), kept.end(), ','), kItems - 1);
  EXPECT_EQ(status, 8);
  EXPECT_EQ(message, "XQuery evaluation stopped: it builds more than 10000 values");
}

TEST_F(XqCatalogIndexTest, ConditionsOnIndexedFieldsBecomeIdSets) {
  int status = 0;
  // With f = 5 the ids are 5 + 97n. g = 7 would first occur at n = 24, id 2333, past the last
  // record, so the set is empty; g = 44 occurs at n = 15, id 1460. The values 2 to 8 of f occur 21
  // times each, giving 147. In an "or" or "and" the id set is placed first, whichever side it was
  // written on.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"$e/f = 5 and $e/g = 7", "ids(0)"},
      {"$e/f = 5 and $e/g = 44", "ids(1)"},
      {"$e/f = 5 or $e/h = 'a'", "or(ids(21) compare )"},
      {"$e/h = 'a' or $e/f = 5", "or(ids(21) compare )"},
      {"$e/f != 5", "compare"},
      {"$e/f > 1 and $e/f < 9", "ids(147)"},
      {"$e/f < 9 and $e/f > 1", "ids(147)"},
      {"$e/f > 1 and $e/f < 9 and $e/h = 'a'", "and(ids(147) compare )"},
      {"MatchSome($e/f, ())", "ids(0)"},
  };
  for (const auto& [where, shape] : cases) {
    EXPECT_EQ(Rewritten(where, &status), shape) << where;
    EXPECT_EQ(status, 0) << where;
  }
  // A call with one argument too few is left as it was, and the rewrite reports status 3 instead
  // of ignoring it.
  EXPECT_EQ(Rewritten("MatchSome($e/f)", &status), "other");
  EXPECT_EQ(status, 3);
}

TEST_F(XqCatalogIndexTest, IdSetsReadEachDataBlockOnce) {
  // Changes are written out before the cache is dropped, so the loads counted below start with no
  // data block in memory.
  ASSERT_OK(storage_->FlushAll());
  storage_->DropDataBlockCache();
  const uint64_t before = storage_->data_block_loads;
  BmObject* result = Plan("for $e in items where $e/f = 5 or $e/f = 6 return $e/Fields('f')");
  ASSERT_NE(result, nullptr);
  EXPECT_STREQ(result->GetClassName().Text(), "XqStorageSidsEnumerator");
  uint64_t count = 0;
  ASSERT_OK(result->GetSize(&count));
  // f = 5 and f = 6 hold for 21 records each, and no record has both. An id set knows its size
  // before any record is read.
  EXPECT_EQ(count, 42u);
  BmVariant value;
  uint64_t position = 0;
  uint64_t next = 0;
  std::string fields;
  while (result->GetNext(position, &value, &next) == 0) {
    position = next;
    auto* record = static_cast<XmElem*>(value.object);
    // Overwritten on each pass, so the check below sees the shape of the last record: one child,
    // f. The id is not added unasked.
    fields = std::to_string(record->Children.count) + " " + record->Children.data[0]->Name().Text();
    ReleaseValueObject(value);
    value.SetUndefined();
  }
  result->Release();
  EXPECT_EQ(fields, "1 f");
  // The upper limit is one load per record found. The count must also stay below the number of
  // data blocks, which shows that the query did not read the whole catalog.
  const uint64_t loads = storage_->data_block_loads - before;
  EXPECT_GT(loads, 0u);
  EXPECT_LE(loads, 42u);
  EXPECT_LT(loads, storage_->data_blocks.count);
}

// The f values of an ordered result and its ids sorted, "class|ids|fs".
std::string Walk(BmObject* result, bool* ascending, bool* descending) {
  std::vector<int64_t> ids;
  int64_t last_f = 0;
  *ascending = *descending = true;
  BmVariant value;
  uint64_t position = 0;
  uint64_t next = 0;
  while (result->GetNext(position, &value, &next) == 0) {
    position = next;
    auto* record = static_cast<XmElem*>(value.object);
    BmVariant f;
    BmVariant id;
    EXPECT_OK(record->FindChildByName(AtomOf("f"))->GetValue(&f));
    EXPECT_OK(record->FindChildByName(AtomOf("id"))->GetValue(&id));
    // The first record has no predecessor, so it is not compared with the initial 0. Equal
    // neighbours leave both flags true, and so does a result with fewer than two records.
    if (!ids.empty() && f.integer < last_f) *ascending = false;
    if (!ids.empty() && f.integer > last_f) *descending = false;
    last_f = f.integer;
    ids.push_back(id.integer);
    ReleaseValueObject(value);
    value.SetUndefined();
  }
  // The order was already judged by the flags. Sorting makes the ids comparable with those of
  // another walk, where records of equal f may come in another sequence.
  std::sort(ids.begin(), ids.end());
  std::string out = std::string(result->GetClassName().Text()) + "|";
  // Each id is followed by a comma, so a caller that compares the list with the text from Ids must
  // first drop the last character, unless the list is empty.
  for (int64_t id : ids) out += std::to_string(id) + ",";
  return out;
}

TEST_F(XqCatalogIndexTest, OrdersByAnIndexedFieldWalkTheIndex) {
  Bind("c", storage_);
  struct Case {
    const char* clauses;
    const char* plan;
  };
  // The class name of the result tells which plan was chosen. For g > 10 at least 37 full rounds
  // of 53 records keep 42 each, 1554 in all, which is above the 1000 ids still read and sorted.
  const Case cases[] = {
      {"order by $e/f", "XqStorageTotalSortedEnumerator"},
      {"order by $e/f descending", "XqStorageTotalSortedEnumerator"},
      {"order by $e/h", "XqStorageSidsEnumerator"},
      // 1000 ids are read and sorted, 1001 filter a walk of the index.
      {"where $e/id <= 1000 order by $e/f", "XqStorageSidsEnumerator"},
      {"where $e/id <= 1001 order by $e/f descending", "XqStorageTotalSortedEnumerator"},
      {"where $e/g > 10 order by $e/f", "XqStorageTotalSortedEnumerator"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clauses);
    BmObject* planned = Plan(std::string("for $e in items ") + c.clauses + " return $e");
    ASSERT_NE(planned, nullptr);
    bool up = false;
    bool down = false;
    const std::string got = Walk(planned, &up, &down);
    planned->Release();
    EXPECT_EQ(got.substr(0, got.find('|')), c.plan);
    const bool descending = strstr(c.clauses, "descending") != nullptr;
    // Walk looks at f alone, so the direction says nothing for the case ordered by h.
    if (strstr(c.clauses, "$e/f") != nullptr) {
      EXPECT_TRUE(descending ? down : up);
    }
    const std::string expected = InMemory(c.clauses, true);
    std::string ids = got.substr(got.find('|') + 1);
    if (!ids.empty()) ids.pop_back();
    // On a mismatch just the two lengths are printed, as the lists can hold 2000 ids.
    EXPECT_TRUE(ids == expected) << ids.size() << " " << expected.size();
  }
}

TEST_F(XqCatalogIndexTest, ADataBlockThatCannotBeReadFailsTheQuery) {
  // Both steps are needed before the file is damaged: a block still in the cache would be answered
  // from memory, and a later write could replace the garbage.
  ASSERT_OK(storage_->FlushAll());
  storage_->DropDataBlockCache();
  // A data block in the middle of the file overwritten with garbage.
  const uint64_t k = storage_->data_blocks[storage_->data_blocks.count / 2];
  {
    FILE* file = fopen(path_.c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    // Blocks are addressed by number, so the byte offset is the number times the block size.
    // Exactly one block is overwritten and its neighbours stay intact.
    ASSERT_EQ(fseek(file, static_cast<long>(k * storage_->block_size), SEEK_SET), 0);
    const std::string garbage(storage_->block_size, '\xff');
    ASSERT_EQ(fwrite(garbage.data(), 1, garbage.size(), file), garbage.size());
    // Closing the file flushes the buffered bytes, so the query below finds the damage on disk.
    fclose(file);
  }
  // The walk over every record stops at that block: no truncated answer.
  const char* text = "for $e in items where $e/h = 'h1' order by $e/g return $e";
  XqNodePtr root;
  ASSERT_OK(ParseXQuery(BmStr::FromText(text), &root));
  XqEvalContext context;
  BmObject* result = nullptr;
  // h has no index, so its condition has to be tested on the records themselves, and that leads to
  // the damaged block.
  EXPECT_NE(context.Evaluate(BmStr::FromText(text), root.get(), &result), 0);
  EXPECT_EQ(result, nullptr);
  // The loop variable must be taken off the context on the failing road too, or a later query in
  // the same context would still see it.
  EXPECT_TRUE(context.variables.empty());
}

// Every chunk of f's index back on disk only, so that reads are counted.
void UnloadChunks(XdbIndexDef* index) {
  for (XdbIndexChunk* chunk : index->chunks) {
    // The entries are thrown away, not saved, so the index must have been flushed beforehand.
    // Otherwise entries that exist in memory alone would be lost.
    chunk->entries.clear();
    chunk->loaded = 0;
  }
  // This total has to agree with the loaded flags of the chunks, which are all 0 now.
  index->loaded_chunks = 0;
}

TEST_F(XqCatalogIndexTest, OneIndexedComparisonWalksOnlyItsRange) {
  Bind("c", storage_);
  struct Case {
    const char* clauses;
    bool descending;
  };
  // Without an order by, a lower bound is walked downwards and an upper bound upwards. An order by
  // on f sets the direction instead. The last two cases lie outside the values 0 to 96 and must
  // give an empty walk of the same class, not another plan.
  const Case cases[] = {
      {"where $e/f > 90", true},
      {"where $e/f >= 90", true},
      {"where $e/f < 5", false},
      {"where $e/f <= 5", false},
      {"where $e/f > 90 order by $e/f", false},
      {"where $e/f >= 3 order by $e/f", false},
      {"where $e/f < 7 order by $e/f descending", true},
      {"where $e/f <= 7 order by $e/f descending", true},
      {"where $e/f > 1000", false},
      {"where $e/f < 0 order by $e/f descending", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clauses);
    BmObject* planned = Plan(std::string("for $e in items ") + c.clauses + " return $e");
    ASSERT_NE(planned, nullptr);
    bool up = false;
    bool down = false;
    const std::string got = Walk(planned, &up, &down);
    planned->Release();
    EXPECT_EQ(got.substr(0, got.find('|')), "XqStorageBorderSortedEnumerator");
    EXPECT_TRUE(c.descending ? down : up);
    std::string ids = got.substr(got.find('|') + 1);
    if (!ids.empty()) ids.pop_back();
    EXPECT_EQ(ids, InMemory(c.clauses, true));
  }
  // Another order, or a second condition, is not a border walk.
  BmObject* other = Plan("for $e in items where $e/f > 90 order by $e/g return $e");
  // The result must be ordered by g, which a walk along f cannot deliver, so the 120 records with
  // f from 91 to 96 go through an id set.
  EXPECT_STREQ(other->GetClassName().Text(), "XqStorageSidsEnumerator");
  other->Release();
}

TEST_F(XqCatalogIndexTest, ABorderAtAChunksLastKeyStartsWhereTheRangeDoes) {
  // UnloadChunks discards entries in memory, so the index has to be on disk first.
  ASSERT_OK(storage_->FlushAll());
  XdbIndexDef* index = storage_->FindSingleFieldIndex(AtomOf("f"));
  ASSERT_NE(index, nullptr);
  ASSERT_GT(index->chunks.count, 3u);
  // The last key of a middle chunk; the walk reads exactly the chunks from
  // the first holding a key in range, whether or not the next chunk
  // starts with the same key.
  const uint64_t total = index->chunks.count;
  const int64_t border = index->chunks[total / 2]->high.values[0].integer;
  // Counts the chunks from the first one whose highest key is in range to the last. With highest
  // keys 20, 40, 60 and 96 and border 60, ">=" starts at the third chunk and gives 2, while ">"
  // starts at the fourth and gives 1.
  auto from = [&](bool inclusive) {
    uint64_t first = 0;
    while (first < total && (index->chunks[first]->high.values[0].integer < border ||
                             (!inclusive && index->chunks[first]->high.values[0].integer == border))) {
      ++first;
    }
    return total - first;
  };
  // Holds only if no earlier chunk also ends with the border key. It makes sure that ">=" really
  // begins at the middle chunk.
  ASSERT_EQ(from(true), total - total / 2);
  struct Case {
    const char* op;
    uint64_t chunks_read;
  };
  for (const Case& k : {Case{">", from(false)}, Case{">=", from(true)}}) {
    SCOPED_TRACE(k.op);
    // Done for both operators, since the first walk leaves chunks loaded that the second would
    // otherwise find without reading.
    UnloadChunks(index);
    const uint64_t before = storage_->index_chunk_reads;
    const std::string where = std::string("where $e/f ") + k.op + " " + std::to_string(border);
    BmObject* planned = Plan("for $e in items " + where + " order by $e/f return $e");
    ASSERT_NE(planned, nullptr);
    bool up = false;
    bool down = false;
    const std::string got = Walk(planned, &up, &down);
    planned->Release();
    EXPECT_TRUE(up);
    EXPECT_EQ(storage_->index_chunk_reads - before, k.chunks_read);
    // Needed for InMemory alone, and removed at the end of the pass, so that the next plan starts
    // with no variables in the context.
    Bind("c", storage_);
    std::string ids = got.substr(got.find('|') + 1);
    if (!ids.empty()) ids.pop_back();
    EXPECT_EQ(ids, InMemory(where, true));
    context_.TruncateVariables(0);
  }
}

TEST_F(XqCatalogIndexTest, BorderResultsHaveNoSizeButACatalogEstimate) {
  BmObject* border = Plan("for $e in items where $e/f > 90 return $e");
  ASSERT_NE(border, nullptr);
  ClearThreadError();
  uint64_t count = 0;
  EXPECT_NE(border->GetSize(&count), 0);
  // Failure puts "!8 " before the message, and these three characters are cut off.
  EXPECT_EQ(xqeval::Failure(8).substr(3), "Array object does not support size retrieval.");
  ASSERT_OK(border->GetOptSize(&count));
  // The estimate is the size of the whole catalog, 2000, although just 120 records match. Callers
  // must not take it for the number of results.
  EXPECT_EQ(count, static_cast<uint64_t>(kItems));
  uint64_t next = 0;
  BmVariant value;
  // A walk has to begin at position 0. Asking for a later position first returns 3.
  EXPECT_EQ(border->GetNext(5, &value, &next), 3);  // never started
  // "Terminate" succeeds on every storage enumerator and changes nothing.
  BmObject* sorted = Plan("for $e in items order by $e/f return $e");
  BmObject* sids = Plan("for $e in items where $e/f = 5 return $e");
  for (BmObject* result : {border, sorted, sids}) {
    SCOPED_TRACE(result->GetClassName().Text());
    ASSERT_OK(BmObject::InvokeMethod(result, MemberNameTable().InternText("Terminate"), nullptr));
    bool up = false;
    bool down = false;
    // A comma in the text means that at least one record was delivered, so the walk still works
    // after the call.
    EXPECT_NE(Walk(result, &up, &down).find(','), std::string::npos);
    result->Release();
  }
}

TEST_F(XqCatalogIndexTest, SkippingASortedWalkReadsNoRecords) {
  // The second where keeps 1500 ids, above the limit of 1000, so it also becomes a filtered walk
  // of the index. Skipping is thus tested with and without a filter.
  for (const char* where : {"", "where $e/id <= 1500 "}) {
    SCOPED_TRACE(where);
    const std::string text = std::string("for $e in items ") + where + "order by $e/f descending return $e/Fields('id')";
    BmObject* walk = Plan(text);
    ASSERT_NE(walk, nullptr);
    ASSERT_STREQ(walk->GetClassName().Text(), "XqStorageTotalSortedEnumerator");
    std::vector<std::string> all;
    BmVariant value;
    uint64_t position = 0;
    uint64_t next = 0;
    while (walk->GetNext(position, &value, &next) == 0) {
      position = next;
      all.push_back(ValueText(value, false));
      ReleaseValueObject(value);
      value.SetUndefined();
    }
    // Positions up to 160 are compared below, so the list must be long enough for them.
    ASSERT_GT(all.size(), 200u);
    uint64_t skipped = 0;
    // Skipping zero items gives back the position it was asked from.
    ASSERT_OK(walk->Skip(7, 0, &skipped));
    EXPECT_EQ(skipped, 7u);
    ASSERT_OK(storage_->FlushAll());
    storage_->DropDataBlockCache();
    const uint64_t loads = storage_->data_block_loads;
    ASSERT_OK(walk->Skip(0, 150, &skipped));
    // Equal counters mean that 150 entries were passed using the index alone; the record is read
    // only by the GetNext that follows.
    EXPECT_EQ(storage_->data_block_loads, loads);
    ASSERT_OK(walk->GetNext(skipped, &value, &next));
    EXPECT_EQ(ValueText(value, false), all[150]);
    ReleaseValueObject(value);
    value.SetUndefined();
    // After item 150 was read, next stands at 151, so skipping 9 more leads to item 160.
    ASSERT_OK(walk->Skip(next, 9, &skipped));
    ASSERT_OK(walk->GetNext(skipped, &value, &next));
    EXPECT_EQ(ValueText(value, false), all[160]);
    ReleaseValueObject(value);
    // Skipping as many items as the whole list from a point past its start runs over the end,
    // which is reported as status 4.
    EXPECT_EQ(walk->Skip(next, all.size(), &skipped), 4);
    walk->Release();
  }
}

// Listing the ids of a large catalog must not pull every data block
// through the cache: the id index alone answers.
TEST_F(XqCatalogIndexTest, AnIdWalkAskingForTheIdAloneReadsNoRecords) {
  auto ids_of = [this](const char* query) {
    std::vector<uint64_t> ids;
    BmObject* walk = Plan(query);
    EXPECT_NE(walk, nullptr);
    // A missing plan has already been recorded as a failure; returning the empty list avoids using
    // the null pointer.
    if (walk == nullptr) return ids;
    EXPECT_STREQ(walk->GetClassName().Text(), "XqStorageTotalSortedEnumerator");
    BmVariant value;
    uint64_t position = 0;
    uint64_t next = 0;
    while (walk->GetNext(position, &value, &next) == 0) {
      position = next;
      uint64_t id = 0;
      EXPECT_TRUE(GetRecordId(static_cast<XmElem*>(value.object), &id));
      ids.push_back(id);
      ReleaseValueObject(value);
      value.SetUndefined();
    }
    walk->Release();
    return ids;
  };
  // The list with f in it supplies the ids to compare with. It runs before the counter is taken,
  // so whatever it loads is not counted.
  const std::vector<uint64_t> read = ids_of("for $e in items order by $e/id return $e/Fields('id', 'f')");
  ASSERT_EQ(read.size(), static_cast<size_t>(kItems));
  ASSERT_OK(storage_->FlushAll());
  storage_->DropDataBlockCache();
  const uint64_t loads = storage_->data_block_loads;
  EXPECT_EQ(ids_of("for $e in items order by $e/id return $e/Fields('id')"), read);
  EXPECT_EQ(storage_->data_block_loads, loads);
  // Ids are unique, so the descending walk must be the exact reverse.
  std::vector<uint64_t> down(read.rbegin(), read.rend());
  EXPECT_EQ(ids_of("for $e in items order by $e/id descending return $e/Fields('id')"), down);
  // Compared with the same starting count as before, so neither direction may have loaded a block.
  EXPECT_EQ(storage_->data_block_loads, loads);
}

TEST_F(XqCatalogIndexTest, AStaleIndexEntryIsLoggedBySortedWalksAndPassedOverByIdWalks) {
  XdbIndexDef* index = storage_->FindSingleFieldIndex(AtomOf("f"));
  ASSERT_NE(index, nullptr);
  // The id belongs to no record, while the block does exist. The entry is therefore readable but
  // leads to nothing.
  const IndexEntry gone{987654, storage_->data_blocks[0]};
  {
    // The lock is held just for the insertion, and the inner scope gives it back before the
    // queries run.
    std::lock_guard<std::recursive_mutex> hold(storage_->CatalogLock());
    ASSERT_OK(storage_->InsertIndexEntry(index, IntValue(5), gone));
  }
  ScopedLogCapture log;
  BmObject* sorted = Plan("for $e in items order by $e/f return $e");
  bool up = false;
  bool down = false;
  const std::string got = Walk(sorted, &up, &down);
  sorted->Release();
  // Walk writes one comma per record, so the 2000 real records came through and the stale entry
  // added none.
  EXPECT_EQ(std::count(got.begin(), got.end(), ','), kItems);
  const std::vector<std::string> lines = log.TextsOf("critical-error");
  ASSERT_EQ(lines.size(), 1u);
  // Finding the text at position 0 means that the line starts with it; the name of the catalog's
  // file may stand anywhere in the line.
  EXPECT_EQ(lines[0].rfind("Invalid index entry in ", 0), 0u);
  EXPECT_NE(lines[0].find("orders.xdb"), std::string::npos) << lines[0];
  // The border walk and the id walk pass it over: neither ends early.
  BmObject* border = Plan("for $e in items where $e/f <= 5 return $e");
  EXPECT_EQ(Walk(border, &up, &down).substr(0, 5), "XqSto");
  border->Release();
  // Still the one line from the sorted walk: the border walk met the same entry and logged
  // nothing.
  EXPECT_EQ(log.TextsOf("critical-error").size(), 1u);
  Bind("c", storage_);
  // f = 5 is the key under which the stale entry was put, so the id set for this query covers it,
  // and the answer must still equal the one read from the records.
  EXPECT_EQ(Planned("where $e/f = 5", true), InMemory("where $e/f = 5", true));
}

// Index blocks that cannot be read fail the walk that reaches them naming
// the catalog and the block, however the walk was planned.
TEST_F(XqCatalogIndexTest, AnIndexBlockThatCannotBeReadFailsTheWalk) {
  XdbIndexDef* index = storage_->FindSingleFieldIndex(AtomOf("f"));
  ASSERT_NE(index, nullptr);
  ASSERT_GT(index->chunks.count, 2u);
  // The order matters: flush, so that the disk holds the entries, note the block, unload, and only
  // then overwrite. A chunk still loaded would hide the damage.
  ASSERT_OK(storage_->FlushAll());
  const uint64_t block = index->chunks[index->chunks.count / 2]->block;
  UnloadChunks(index);
  {
    FILE* file = fopen(path_.c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(fseek(file, static_cast<long>(block * storage_->block_size), SEEK_SET), 0);
    const std::string garbage(storage_->block_size, '\x5a');
    ASSERT_EQ(fwrite(garbage.data(), 1, garbage.size(), file), garbage.size());
    fclose(file);
  }
  // The first text is planned as a walk of the whole index, the second as a border walk. Both
  // ranges include the middle chunk.
  for (const char* text : {"for $e in items order by $e/f return $e",
                           "for $e in items where $e/f >= 1 return $e"}) {
    SCOPED_TRACE(text);
    BmObject* result = Plan(text);
    // Planning succeeds, as the damaged chunk has not been reached yet. The error comes out of
    // GetNext during the walk.
    ASSERT_NE(result, nullptr);
    BmVariant value;
    uint64_t position = 0;
    uint64_t next = 0;
    int status = 0;
    // Any status other than 0 ends the loop, the normal end as well, so the last status is kept
    // and compared with 8 afterwards.
    while ((status = result->GetNext(position, &value, &next)) == 0) {
      position = next;
      ReleaseValueObject(value);
      value.SetUndefined();
    }
    result->Release();
    EXPECT_EQ(status, 8);
    const std::string error = TextOf(GetFailureText(8));
    EXPECT_NE(error.find("Index block " + std::to_string(block) + " of catalog 'items'"),
              std::string::npos)
        << error;
  }
}

// A constant operand that fails by itself (a leading minus is "not" here)
// answers as in memory: the failure where each record evaluates it, the
// records where none does, also when the index alone would find none.
TEST_F(XqCatalogIndexTest, AFailingConstantOperandAnswersAsInMemory) {
  Bind("c", storage_);
  // The ids, or "!" and the error's text.
  auto answer = [this](const std::string& source, const std::string& where, bool in_memory) {
    const std::string text = "for $e in " + source + " where " + where + " return $e";
    XqNodePtr root;
    EXPECT_OK(ParseXQuery(BmStr::FromText(text.c_str()), &root));
    // The same marking of the where that InMemory does. The planned road gets the tree as parsed.
    if (in_memory && root->where != nullptr) root->where->MarkRecordPaths();
    // The planned query runs in a context without the variable c, while the other needs context_,
    // where c is bound.
    XqEvalContext fresh;
    XqEvalContext& context = in_memory ? context_ : fresh;
    BmObject* result = nullptr;
    if (int status = context.Evaluate(BmStr::FromText(text.c_str()), root.get(), &result)) {
      return "!" + TextOf(GetFailureText(status));
    }
    const std::string ids = Ids(result, true);
    result->Release();
    return ids;
  };
  // Makes sure that the first case really fails in memory; otherwise the comparisons below could
  // pass without any error being involved.
  const std::string failed = answer("$c", "$e/f <= -2 and $e/f > 96", true);
  EXPECT_EQ(failed.substr(0, 1), "!");
  // The highest f is 96, so in the first two cases the index alone finds nothing. Stopping there
  // would turn an error into an empty answer in the first case, where the failing operand comes
  // before the other.
  for (const char* where : {"$e/f <= -2 and $e/f > 96", "$e/f > 96 and $e/g = -1",
                            "$e/g = 3 and $e/f < -(1 + 1)"}) {
    SCOPED_TRACE(where);
    EXPECT_EQ(answer("items", where, false), answer("$c", where, true));
  }
}

// The clause table over the indexed catalog, over the same catalog with its
// indexes set aside (every record read and filtered), and in memory.
TEST_F(XqCatalogIndexTest, TheSameClausesAnswerAlikeWithAndWithoutIndexes) {
  Bind("c", storage_);
  auto without_indexes = [this](const std::string& clauses, bool sorted) {
    // An index marked this way is not used by the planner. The marks are taken back right after
    // the query, since the next case begins with a planned run that should use the indexes.
    for (XdbIndexDef* index : storage_->indexes) index->needs_rebuild = 1;
    const std::string out = Planned(clauses, sorted);
    for (XdbIndexDef* index : storage_->indexes) index->needs_rebuild = 0;
    return out;
  };
  for (const XqSameAnswerCase& c : SameAnswerCases()) {
    for (const auto& [order, sql_order] : SameAnswerOrders()) {
      const std::string clauses = std::string("where ") + c.where + " " + order;
      SCOPED_TRACE(clauses);
      // With no order by, the sequence of the records is undefined, so both lists are sorted
      // before comparing. With one, the sequence itself is part of the check.
      const bool open = *order == '\0';
      const std::string expected = InMemory(clauses, open);
      EXPECT_NE(expected, "failed");
      EXPECT_EQ(Planned(clauses, open), expected);
      EXPECT_EQ(without_indexes(clauses, open), expected);
    }
  }
}

// The standard twin of a where of the table: MatchSome($e/f, L) is
// $e/f = (L).
std::string StandardWhere(std::string where) {
  const std::string match = "MatchSome($e/f, ";
  // Only the start of the call is replaced, and its closing bracket then closes the list:
  // MatchSome($e/f, (1, 2)) becomes $e/f = ((1, 2)). The new text does not contain the old one, so
  // the loop ends.
  for (size_t at; (at = where.find(match)) != std::string::npos;) where.replace(at, match.size(), "$e/f = (");
  return where;
}

// BaseX reads the same records as one XML file and orders them as the
// ordered cases do (keys made numbers, as untyped text would compare as
// text).
TEST_F(XqCatalogIndexTest, BasexOrdersTheTableAlike) {
  // The command prints "yes" only when the program is found; without it the test is skipped, not
  // failed.
  if (RunCommand("command -v basex >/dev/null && echo yes") != "yes") {
    GTEST_SKIP() << "basex is not installed: the oracle needs it (scripts/common.sh)";
  }
  // Uses the same formulas as Fill, so a change in one has to be made in the other. pad is left
  // out because it is not written to this XML.
  std::string xml = "<items>";
  for (int i = 1; i <= kItems; ++i) {
    xml += "<item><id>" + std::to_string(i) + "</id><f>" + std::to_string(i % 97) + "</f><g>" +
           std::to_string((i * 7) % 53) + "</g><h>h" + std::to_string(i % 5) + "</h></item>";
  }
  const std::string xml_path = dir_.WriteFile("items.xml", xml + "</items>");
  // These two must stay in step with the second and third entries of SameAnswerOrders, which the
  // comparison at the end picks with k + 1. The first entry there is the empty order.
  const char* orders[] = {"order by xs:integer($e/f), xs:integer($e/id)",
                          "order by xs:integer($e/g) descending, xs:integer($e/id)"};
  std::string query = "declare variable $d := doc('" + xml_path + "')/items;\nstring-join((\n";
  for (size_t i = 0; i < SameAnswerCases().size(); ++i) {
    for (size_t k = 0; k < 2; ++k) {
      query += std::string(i + k == 0 ? "" : ",\n") + "string-join(for $e in $d/item where " +
               StandardWhere(SameAnswerCases()[i].where) + " " + orders[k] +
               " return string($e/id), ',')";
    }
  }
  // The answers are joined by line breaks, so one run of the program answers all queries, one line
  // each. An empty answer remains as an empty line and keeps its place.
  query += "), '&#10;')";
  const std::string query_path = dir_.WriteFile("oracle.xq", query);
  // Error output goes to a file of its own, so that it cannot be taken for an answer, and is shown
  // if the number of lines is wrong.
  const std::string errors = (dir_.path() / "basex.err").string();
  const std::string answer = RunCommand("basex " + ShellQuote(query_path) + " 2>" + ShellQuote(errors));
  std::vector<std::string> lines;
  // Splits at line breaks and keeps empty pieces: "1,2", an empty line and "5" give three entries.
  // The last piece has no break after it and runs to the end of the text.
  for (size_t start = 0;;) {
    const size_t end = answer.find('\n', start);
    lines.push_back(answer.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  ASSERT_EQ(lines.size(), 2 * SameAnswerCases().size()) << answer << dir_.ReadFile("basex.err");
  for (size_t i = 0; i < SameAnswerCases().size(); ++i) {
    for (size_t k = 0; k < 2; ++k) {
      const std::string clauses = std::string("where ") + SameAnswerCases()[i].where + " " +
                                  SameAnswerOrders()[k + 1].first;
      SCOPED_TRACE(clauses);
      EXPECT_EQ(Planned(clauses, false), lines[2 * i + k]);
    }
  }
}

uint64_t fake_ticks = 0;
// The clock moves by 2000 on each reading, so two readings around a query differ by at least that
// much, however fast it really was.
uint64_t SlowTicks() { return fake_ticks += 2000; }

// Every evaluation seems to take 2 s: results the planner lets be cached
// are kept as record references, answered again as record lists of their
// own, and dropped when the catalog deletes records by key.
TEST_F(XqCatalogIndexTest, SlowQueriesAreAnsweredFromTheCacheUntilTheCatalogChanges) {
  // The hooks are shared by the whole process, so copies are kept here and written back at the end
  // for the tests that follow.
  const XqResultCacheHooks saved_cache = GetXqResultCacheHooks();
  const CatalogUpdateHooks saved_update = GetCatalogUpdateHooks();
  GetXqResultCacheHooks().lookup = &LookupXQueryResultNow;
  GetXqResultCacheHooks().store = &CacheXQueryResultNow;
  GetXqResultCacheHooks().drop_count = &XQueryCacheDropCount;
  GetXqResultCacheHooks().ticks = &SlowTicks;
  GetCatalogUpdateHooks().drop_xquery_cache_entries = &DropXQueryCacheEntries;
  // Entries left by earlier queries would spoil the size checks below.
  ClearXQueryCache();
  // 13 records match: 4 with f = 0, 5 with f = 1 and 4 with f = 2. As references they take 13 * 16
  // = 208 bytes, while their pad fields alone would take 1950.
  const std::string text = "for $e in items where $e/h = 'h1' and $e/f < 3 return $e";
  BmObject* first = Plan(text);
  ASSERT_NE(first, nullptr);
  const std::string ids = Ids(first, true);
  EXPECT_STRNE(first->GetClassName().Text(), "JsArray");
  first->Release();
  EXPECT_EQ(XQueryCacheSize(), 1u);
  // 16 bytes a record reference, no copy of the records.
  EXPECT_LT(XQueryCacheBytes(), 1024u);
  BmObject* hit = Plan(text);
  BmObject* other = Plan(text);
  EXPECT_STREQ(hit->GetClassName().Text(), "XqStorageSidsEnumerator");
  // Two hits must not share one object, since both are walked and released separately.
  EXPECT_NE(hit, other);
  EXPECT_EQ(Ids(hit, true), ids);
  EXPECT_EQ(Ids(other, true), ids);
  hit->Release();
  other->Release();
  // Removes the records with f = 1, among them the ids 1, 486, 971, 1456 and 1941 of this answer.
  // The hook set above then empties the cache.
  ASSERT_OK(storage_->DeleteRecordsByKey(IntValue(1), AtomOf("f")));
  EXPECT_EQ(XQueryCacheSize(), 0u);
  BmObject* again = Plan(text);
  const std::string fewer = Ids(again, true);
  // Five ids fewer make a shorter text. An answer still taken from the old entry would have the
  // same length.
  EXPECT_LT(fewer.size(), ids.size());
  again->Release();
  // The query just run may have filled the cache again, so it is emptied before the saved hooks
  // return.
  ClearXQueryCache();
  GetXqResultCacheHooks() = saved_cache;
  GetCatalogUpdateHooks() = saved_update;
}

}  // namespace
