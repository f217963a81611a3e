// A `some` over a catalog inside a catalog query: a test joining it to the
// outer record becomes a catalog FLWOR of its own, with the outer value as
// a literal, for the catalog planner; other tests read the catalog here.
#include <string>

#include "script/js_array.h"
#include "xq_planner_fixture.h"

namespace {

constexpr char kForm[] =
    "<QARSO-FORM CATALOG=\"1\"><METHOD NAME=\"MatchDoc\" EXPR=\"false\"/><staff>"
    "<member MULTIPLE=\"1\"><METHOD NAME=\"OnBuild\" EXPR=\"1\"/>"
    "<id TYPE=\"integer\"/><boss TYPE=\"integer\"/><name TYPE=\"string\"/>"
    "</member></staff></QARSO-FORM>";

// Stands in for the catalog planner: notes the query it is handed and
// finds a record when the literal is 1.
class PlannerProbe : public XqEvalContext {
 public:
  int calls = 0;
  XmCatalog* catalog = nullptr;
  std::string shape;

 protected:
  int EvalCatalogFlwor(XqNode* node, XmElem*, BmVariant* out) override {
    ++calls;
    catalog = node->catalog;
    const XqNode* test = node->where.get();
    const bool literal = test->kind == kXqCompare && test->right->kind == kXqLiteral;
    const XqClause& clause = node->clauses[0];
    const bool named_q = std::string(XqNameText(clause.var, clause.varText).Text()) == "q";
    shape = std::to_string(node->clauses.size()) + (named_q ? " $q" : "") +
            (node->inExpr == nullptr && node->clauses[0].source->kind == kXqRecordStep ? " step" : "") +
            (literal ? " = " + std::string(test->right->value.ToStr().Text()) : " no literal");
    JsArray* found = JsArray::New();
    if (literal && test->right->value.kind == kKindInteger && test->right->value.integer == 1) {
      (void)found->AppendCopy(IntValue(1));
    }
    out->SetObject(found);
    return 0;
  }
};

// The staff catalog in an application of the test's own, whose database
// lists it; the planner fixture puts the application hooks back afterwards.
class XqSemiJoinTest : public XqCatalogPlannerTest {
 protected:
  const char* FormText() const override { return kForm; }
  std::string RunWith(PlannerProbe* probe, const char* text) {
    XqNodePtr root;
    if (int status = ParseXQuery(BmStr::FromText(text), &root)) return xqeval::Failure(status);
    root->where->MarkRecordPaths();
    if (probe->variables.empty()) {
      XqVariable* staff = nullptr;
      EXPECT_OK(probe->DeclareVariable(AtomOf("staff"), &staff));
      storage_->AddRef();
      staff->value.SetObject(storage_);
    }
    BmObject* result = nullptr;
    ClearThreadError();
    const int status = probe->Evaluate(BmStr::FromText(text), root.get(), &result);
    if (status != 0) return xqeval::Failure(status);
    std::string out = Values(result, false);
    result->Release();
    return out;
  }
};

TEST_F(XqSemiJoinTest, AJoinToTheOuterRecordAsksThePlanner) {
  PlannerProbe probe;
  // Bob's boss is 1: the planner is asked for an id 1 once per outer record.
  EXPECT_EQ(RunWith(&probe, "for $p in $staff where some $q in staff satisfies $q/id = $p/boss "
                            "return $p/name"),
            "name=Bob");
  EXPECT_EQ(probe.calls, 3);
  EXPECT_EQ(probe.catalog, storage_);
  EXPECT_EQ(probe.shape, "1 $q step = 2");
  // The first joining test of an and is the one rewritten.
  PlannerProbe anded;
  EXPECT_EQ(RunWith(&anded, "for $p in $staff where some $q in staff satisfies "
                            "($q/name = 'Ann' and $q/id = $p/boss) return $p/name"),
            "");
  EXPECT_EQ(anded.calls, 3);
}

TEST_F(XqSemiJoinTest, OtherTestsReadTheCatalogHere) {
  PlannerProbe probe;
  EXPECT_EQ(RunWith(&probe, "for $p in $staff where some $q in staff satisfies $q/name = 'Cid' "
                            "return $p/id"),
            "id=1,id=2,id=3");
  EXPECT_EQ(RunWith(&probe, "for $p in $staff where some $q in nothing_here satisfies "
                            "$q/id = $p/boss return $p/id"),
            "!8 'nothing_here' not defined");
  EXPECT_EQ(probe.calls, 0);
  // A bare catalog name outside a catalog query is the catalog itself.
  EXPECT_EQ(Run("for $m in staff order by $m/name descending return $m/id"), "id=3,id=2,id=1");
}

}  // namespace
