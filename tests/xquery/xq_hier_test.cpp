// Tree-order walks of a hierarchical catalog of three levels (and a chain
// deeper than the walk allows), planned from queries ordered by Hier().
#include <string>
#include <vector>

#include "xdb/xdb_storage.h"
#include "xquery/xq_hier_enumerator.h"
#include "xq_planner_fixture.h"

namespace {

// Builds a small tree of records in a catalog whose form names "parent" as the element holding the
// parent's id, then checks walks over it. Fill stores the records through Node; Tree parses and
// evaluates a query ordered by Hier(), steps through the resulting enumerator and writes what it
// yields as "id:level" text. The tests compare that text for sibling order, opened nodes, start
// roots and depth. A failure before the walk reads "!status", while one during the walk is
// appended as " !status", so the leading space tells the two apart.
constexpr char kTreeForm[] =
    "<QARSO-FORM CATALOG=\"1\" HIER=\"1\" PARENT-ID-ELEM=\"parent\">"
    "<METHOD NAME=\"MatchDoc\" EXPR=\"false\"/><nodes>"
    "<node MULTIPLE=\"1\"><METHOD NAME=\"OnBuild\" EXPR=\"1\"/>"
    "<id TYPE=\"integer\" INDEXED=\"1\"/><parent TYPE=\"integer\" INDEXED=\"1\"/>"
    "<name TYPE=\"string\"/><n TYPE=\"integer\"/><__hcc TYPE=\"bool\"/>"
    "<__hlevel TYPE=\"integer\"/></node></nodes></QARSO-FORM>";

class XqHierTest : public XqCatalogPlannerTest {
 protected:
  const char* FormText() const override { return kTreeForm; }
  // Records 1, 2 and 3 are the tops; 1 holds 10, 11 and 12, 10 holds 100, 12 holds 120 and 121,
  // and 2 holds 20. These ids stay below 1000 so that "$x/id < 1000" in a query cuts off the deep
  // chain.
  void Fill() override {
    // id, parent, name, n, has children
    Node(1, 0, "Root B", 1, true);
    Node(2, 0, "root a", 1, true);
    Node(3, 0, "C", 1, false);
    Node(10, 1, "beta", 2, true);
    Node(11, 1, "Alpha", 0, false);
    Node(12, 1, "gamma", 1, true);
    Node(20, 2, "k", 1, false);
    Node(100, 10, "z", 1, false);
    Node(120, 12, "x", 1, false);
    Node(121, 12, "y", 1, false);
    // A chain deeper than the walk goes.
    for (int64_t id = 1000; id <= 1066; ++id) Node(id, id == 1000 ? 999 : id - 1, "deep", 1, true);
  }
  // The children flag is stored as given and not worked out from the records: the chain's last
  // record, 1066, is marked true though no record names it as parent. A new record here needs the
  // flag set by hand.
  void Node(int64_t id, int64_t parent, const char* name, int64_t n, bool children) {
    XmElem* record = NewRecord(id);
    if (parent != 0) Set(record, "parent", IntValue(parent));  // the top has none
    Set(record, "name", StrValue(name));
    Set(record, "n", IntValue(n));
    Set(record, "__hcc", BoolValue(children));
    ASSERT_OK(storage_->ProcessRecord(record, false));
  }
  // "id:level" of each record (the level as its copy carries it, checked
  // against the walk's), or the failure.
  std::string Tree(const std::string& clauses, std::string* flags = nullptr) {
    const std::string text = "for $x in nodes " + clauses + " return $x";
    XqNodePtr root;
    if (int status = ParseXQuery(BmStr::FromText(text.c_str()), &root)) return xqeval::Failure(status);
    ClearThreadError();
    XqEvalContext context;
    BmObject* result = nullptr;
    if (int status = context.Evaluate(BmStr::FromText(text.c_str()), root.get(), &result)) {
      return xqeval::Failure(status);
    }
    EXPECT_TRUE(result->IsHierarchical());
    auto* walk = static_cast<XqCatalogHierEnumerator*>(result);
    std::string out;
    BmVariant value;
    XqHierInfo info;
    uint64_t position = 0;
    uint64_t next = 0;
    int status = 0;
    // The walk is resumed by position: each call hands back the next position, which must be
    // passed in again. Status 4 is the normal end; another status is added to the text after the
    // loop.
    while ((status = walk->GetNextHier(position, &value, &next, &info)) == 0) {
      position = next;
      auto* record = static_cast<XmElem*>(value.object);
      BmVariant id;
      BmVariant level;
      EXPECT_OK(record->FindChildByName(AtomOf("id"))->GetValue(&id));
      EXPECT_OK(record->FindChildByName(AtomOf("__hlevel"))->GetValue(&level));
      EXPECT_EQ(static_cast<uint64_t>(level.integer), info.level);
      out += (out.empty() ? "" : ",") + std::to_string(id.integer) + ":" +
             std::to_string(info.level);
      if (flags != nullptr) *flags += info.hasChildren ? "1" : "0";
      ReleaseValueObject(value);
      // Reset after the release, so that the next call does not start with a pointer to an object
      // already given up.
      value.SetUndefined();
    }
    result->Release();
    if (status != 4) out += " !" + std::to_string(status);
    return out;
  }
};

TEST_F(XqHierTest, TreeOrderIsDepthFirstWithLevelsAndFlags) {
  std::string flags;
  EXPECT_EQ(Tree("where $x/id < 1000 order by $x/Hier(), $x/id", &flags),
            "1:0,10:1,100:2,11:1,12:1,120:2,121:2,2:0,20:1,3:0");
  // One digit per record in the order above: 1, 10, 12 and 2 have children, which puts the ones at
  // places 1, 2, 5 and 8.
  EXPECT_EQ(flags, "1100100100");
  // Without sibling keys the storage's order; by name without case; a key that cannot be evaluated (10 idiv
  // 0 for "Alpha") counts as no value and comes first.
  EXPECT_EQ(Tree("where $x/id < 1000 order by $x/Hier(), $x/name"),
            "3:0,2:0,20:1,1:0,11:1,10:1,100:2,12:1,120:2,121:2");
  // Among the children of 1 the keys are none for 11, 10 idiv 1 = 10 for 12 and 10 idiv 2 = 5 for
  // 10, hence 11, 12, 10 when descending. Equal keys fall through to the id.
  EXPECT_EQ(Tree("where $x/id < 1000 order by $x/Hier(), 10 idiv $x/n descending, $x/id"),
            "1:0,11:1,12:1,120:2,121:2,10:1,100:2,2:0,20:1,3:0");
}

TEST_F(XqHierTest, OnlyListedNodesOpen) {
  // After '-' come the ids of the nodes to open: with 2 listed, 20 appears but the children of 1
  // stay hidden.
  EXPECT_EQ(Tree("where $x/id < 1000 order by $x/Hier('-', 2), $x/id"), "1:0,2:0,20:1,3:0");
  EXPECT_EQ(Tree("where $x/id < 1000 order by $x/Hier('-', 1, 12), $x/id"),
            "1:0,10:1,11:1,12:1,120:2,121:2,2:0,3:0");
  EXPECT_EQ(Tree("where $x/id < 1000 order by $x/Hier('-'), $x/id"), "1:0,2:0,3:0");
  // There is no space before the "!", so an id that is no number fails before the walk begins.
  EXPECT_EQ(Tree("order by $x/Hier('-', 'a')"), "!3");
}

TEST_F(XqHierTest, ARootFromTheWhereStartsTheWalk) {
  EXPECT_EQ(Tree("where IsHierChildOrSelf($x, 12) order by $x/Hier(), $x/id"), "12:0,120:1,121:1");
  EXPECT_EQ(Tree("where IsHierChild($x, 12) order by $x/Hier(), $x/id"), "120:0,121:0");
  // Record 10 is filtered out by its name, yet its child 100 keeps level 1, as levels count tree
  // depth and not the records returned.
  EXPECT_EQ(Tree("where IsHierChild($x, 1) and $x/name != 'beta' order by $x/Hier(), $x/id"),
            "100:1,11:0,12:0,120:1,121:1");
  // A rejected parent's children still come.
  EXPECT_EQ(Tree("where $x/name != 'gamma' and $x/id < 1000 order by $x/Hier(), $x/id"),
            "1:0,10:1,100:2,11:1,120:2,121:2,2:0,20:1,3:0");
  // 64 levels at most.
  const std::string deep = Tree("where IsHierChildOrSelf($x, 1000) order by $x/Hier(), $x/id");
  // The chain holds 67 records, 1000 to 1066, so the walk meets its limit after it has begun and
  // the text ends in the status.
  EXPECT_EQ(deep.substr(deep.size() - 3), " !3");
}

TEST_F(XqHierTest, SizesOfTreeWalks) {
  auto size = [this](const std::string& clauses, uint64_t* count) {
    const std::string text = "for $x in nodes " + clauses + " return $x";
    XqNodePtr root;
    EXPECT_OK(ParseXQuery(BmStr::FromText(text.c_str()), &root));
    XqEvalContext context;
    BmObject* result = nullptr;
    EXPECT_OK(context.Evaluate(BmStr::FromText(text.c_str()), root.get(), &result));
    const int status = result->GetSize(count);
    result->Release();
    return status;
  };
  uint64_t count = 0;
  EXPECT_EQ(size("order by $x/Hier('-')", &count), 0);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(size("order by $x/Hier(), $x/id", &count), 0);
  // All stored records count: 10 in the small tree and 67 in the chain. With a where clause, as
  // below, GetSize returns 3 instead of a count.
  EXPECT_EQ(count, 77u);
  EXPECT_EQ(size("where $x/id < 1000 order by $x/Hier(), $x/id", &count), 3);
  EXPECT_EQ(size("where IsHierChild($x, 1) order by $x/Hier(), $x/id", &count), 3);
}

// Runs on the base fixture, so the tree form of XqHierTest is not in use here.
TEST_F(XqCatalogPlannerTest, HierNeedsAHierarchicalCatalog) {
  EXPECT_EQ(Run("for $e in staff order by $e/Hier() return $e"),
            "!8 Hier() cannot be used on non-hierarchical catalogs");
}

}  // namespace
