// A `some` over a catalog inside a catalog query: a test joining it to the
// outer record becomes a catalog FLWOR of its own, with the outer value as
// a literal, for the catalog planner; other tests read the catalog here.
#include <string>

#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/ref.h"
#include "script/js_array.h"
#include "storage/xm_db.h"
#include "xq_catalog_fixture.h"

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
    shape = std::to_string(node->clauses.size()) + (node->clauses[0].var == AtomOf("q") ? " $q" : "") +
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

class XqSemiJoinTest : public XqCatalogTest {
 protected:
  const char* FormText() const override { return kForm; }
  void SetUp() override {
    XqCatalogTest::SetUp();
    Put(1, 0, "Ann");
    Put(2, 1, "Bob");
    Put(3, 2, "Cid");
    // An application of the test's own, whose database lists the catalog.
    InstallAppHooks();
    app_ = Ref<XmApplication>::Adopt(new XmApplication());
    MultiTenantMode = true;
    SetCurrentApplication(app_.get());
    ASSERT_OK(app_->ObtainDb(BmStr::FromText("data"), &db_));
    storage_->AddRef();
    ASSERT_OK(db_->ListCatalog(storage_));
  }
  void TearDown() override {
    for (uint64_t i = 0; i < db_->catalogs.Count(); ++i) db_->catalogs.At(i)->Release();
    app_->sharedDocs.Clear();
    SetCurrentApplication(nullptr);
    MultiTenantMode = false;
    app_ = Ref<XmApplication>();
    XqCatalogTest::TearDown();
  }
  void Put(int64_t id, int64_t boss, const char* name) {
    XmElem* record = NewRecord(id);
    Set(record, "boss", IntValue(boss));
    Set(record, "name", StrValue(name));
    ASSERT_OK(storage_->ProcessRecord(record, false));
  }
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

  Ref<XmApplication> app_;
  XmDb* db_ = nullptr;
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
