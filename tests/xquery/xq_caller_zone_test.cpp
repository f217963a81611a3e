// A caller's own query text meets its restricted zone when a built-in
// reaches beyond the catalog it reads: a catalog named by an argument,
// literal or computed, must be one of the zone's; the built-ins that read
// other documents are refused in a zone. The application's own queries
// (server code serving the same caller) are not limited.
#include <string>

#include "app/caller_context.h"
#include "app/restricted_zone.h"
#include "base/thread_error.h"
#include "xq_planner_fixture.h"
#include "xquery/xq_entry.h"
#include "xquery/xq_eval_context.h"

namespace xq_caller_zone {

constexpr char kTreeForm[] =
    "<QARSO-FORM CATALOG=\"1\" HIER=\"1\" PARENT-ID-ELEM=\"parent\">"
    "<METHOD NAME=\"MatchDoc\" EXPR=\"false\"/><nodes>"
    "<node MULTIPLE=\"1\"><METHOD NAME=\"OnBuild\" EXPR=\"1\"/>"
    "<id TYPE=\"integer\" INDEXED=\"1\"/><parent TYPE=\"integer\" INDEXED=\"1\"/>"
    "<__hcc TYPE=\"bool\"/><__hlevel TYPE=\"integer\"/></node></nodes></QARSO-FORM>";

constexpr char kRefused[] = "!8 Not allowed in restricted zone";
constexpr char kSubtree[] = "<XmElem>,<XmElem>";  // record 1 and its child

// A query, the caller's zone (null: none), whether the text is the
// caller's own or the application's, and the answer.
struct ZoneCase {
  const RestrictedZone* zone;
  bool callers_text;
  const char* query;
  std::string expected;
};

class XqCallerZoneTest : public XqCatalogPlannerTest {
 protected:
  const char* FormText() const override { return kTreeForm; }
  void Fill() override {
    Node(1, 0, true);
    Node(2, 1, false);
  }
  void Node(int64_t id, int64_t parent, bool children) {
    XmElem* record = NewRecord(id);
    if (parent != 0) Set(record, "parent", IntValue(parent));
    Set(record, "__hcc", BoolValue(children));
    ASSERT_OK(storage_->ProcessRecord(record, false));
  }
  void SetUp() override {
    XqCatalogPlannerTest::SetUp();
    own_.name = BmStr::FromText("own");
    ASSERT_OK(own_.catalogs.Append(AtomOf("nodes")));
    none_.name = BmStr::FromText("none");
  }
  // The query's answer for a caller in zone (null: none), evaluated as the
  // caller's own text or as the application's.
  std::string Run(const RestrictedZone* zone, bool callers_text, const char* query) {
    CallerContext caller;
    caller.zone = zone;
    ScopedCaller scoped(caller);
    XqEvalContext context;
    context.callerQuery = callers_text;
    BmObject* result = nullptr;
    const std::string text = xqeval::RunIn(&context, query, &result);
    if (result == nullptr) return text;
    // Read again as a client reads it: a walk that evaluates as it goes
    // fails on the way, which the reading must show.
    std::string out;
    BmVariant value;
    uint64_t position = 0;
    int status = 0;
    while ((status = NextXqValue(result, &position, &value)) == 0) {
      out += (out.empty() ? "" : ",") + xqeval::ValueText(value);
      ReleaseValueObject(value);
      value.SetUndefined();
    }
    result->Release();
    return status == 4 ? out : xqeval::Failure(status);
  }
  // Each case's answer, named by its query, zone and text's owner.
  template <size_t N>
  void Expect(const ZoneCase (&cases)[N]) {
    for (const ZoneCase& c : cases) {
      EXPECT_EQ(Run(c.zone, c.callers_text, c.query), c.expected)
          << c.query << " in " << (c.zone != nullptr ? c.zone->name.Text() : "no zone")
          << (c.callers_text ? " as the caller's text" : " as the application's");
    }
  }
  RestrictedZone own_;   // lists the catalog "nodes"
  RestrictedZone none_;  // lists no catalog
};

TEST_F(XqCallerZoneTest, ACallersQueryNamesOnlyItsZonesCatalogs) {
  const std::string failed = "!8 Function CatalogHierSubset() failed.";  // no such catalog
  const ZoneCase cases[] = {
      {&own_, true, "CatalogHierSubset('nodes', 1)/id", kSubtree},
      // A computed name is checked as it is called.
      {&own_, true, "for $n in ('nodes') return CatalogHierSubset($n, 1)/id", kSubtree},
      {&own_, true, "for $n in ('nodes', 'secrets') return CatalogHierSubset($n, 1)/id",
       kRefused},
      {&own_, true, "CatalogHierSubset('secrets', 1)", kRefused},
      {&own_, true, "CatalogIsHierRecChild('secrets', 1, 2)", kRefused},
      {&own_, true, "CatalogIsHierRecChild('nodes', 1, 2)", "true"},
      {&none_, true, "CatalogHierSubset('nodes', 1)/id", kRefused},
      // Built-ins reading other documents are not for zones.
      {&own_, true, "doc-contains(1, 'db', '')", kRefused},
      {&own_, true, "ForeignElem(1)", kRefused},
      // Outside a zone, and for the application's own queries, the
      // built-ins answer as always.
      {nullptr, true, "CatalogHierSubset('secrets', 1)", failed},
      {nullptr, true, "doc-contains(1, 'db', '')", "true"},
      {&none_, false, "CatalogHierSubset('secrets', 1)", failed},
      {&none_, false, "CatalogHierSubset('nodes', 1)/id", kSubtree},
  };
  Expect(cases);
}

// The planner gives parts of a caller's text to evaluations of their own
// (a hierarchy walk reads its where as records are read, a join runs its
// inner query first) and answers some rows without calling them; a record
// step reads a foreign catalog as ForeignDispName() does. The same rows
// hold there, and only for the caller's text.
TEST_F(XqCallerZoneTest, PlannedPartsOfACallersQueryMeetTheSameRows) {
  constexpr char kHierWhere[] =
      "for $n in nodes where count(for $k in ('nodes') return CatalogHierSubset($k, 1)) > 0 "
      "order by $n/Hier() return $n";
  constexpr char kJoinInner[] =
      "for $n in nodes where some $m in nodes satisfies "
      "($m/parent = $n/id and count(for $k in ('nodes') return CatalogHierSubset($k, 1)) > 0) "
      "return $n";
  constexpr char kForeignStep[] = "for $n in nodes return $n/parent/ForeignDispName";
  const ZoneCase cases[] = {
      {&none_, true, kHierWhere, kRefused},
      {&own_, true, kHierWhere, "<XmElem>,<XmElem>"},
      {&none_, false, kHierWhere, "<XmElem>,<XmElem>"},
      {&none_, true, kJoinInner, kRefused},
      {&own_, true, kJoinInner, "<XmElem>"},  // record 1, the parent of 2
      {&none_, false, kJoinInner, "<XmElem>"},
      {&own_, true, kForeignStep, kRefused},
      {&own_, true, "for $n in nodes where $n/id = 1 order by $n/parent/ForeignDispName return $n",
       kRefused},
  };
  Expect(cases);
  // Outside a zone the step reads as before (no foreign catalog here).
  EXPECT_NE(Run(nullptr, true, kForeignStep), kRefused);
}

// The mark of the caller's text goes to the first query evaluated under
// it; a query run from inside it (server code) is the application's.
TEST_F(XqCallerZoneTest, TheCallersMarkCoversOneEvaluation) {
  CallerContext caller;
  caller.zone = &none_;
  ScopedCaller scoped(caller);
  const BmStr query = BmStr::FromText("CatalogHierSubset('nodes', 1)/id");
  XqCallerQueryScope mark;
  BmVariant out;
  const int status = ExecXQueryLocal(query, XqQueryOptions(), &out);
  EXPECT_EQ(xqeval::Failure(status), kRefused);
  ClearThreadError();
  ASSERT_OK(ExecXQueryLocal(query, XqQueryOptions(), &out));
  EXPECT_EQ(xqeval::SequenceText(out.object), kSubtree);
  ReleaseValueObject(out);
}

}  // namespace xq_caller_zone
