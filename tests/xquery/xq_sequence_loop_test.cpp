// Every loop of the engine over a sequence, driven by a sequence whose
// third value cannot be read: each returns that failure instead of an
// answer cut short. And FLWORs of very many clauses, which run in one
// frame and declare their variables in linear time.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "base/bm_error_info.h"
#include "base/bm_object.h"
#include "base/thread_error.h"
#include "xq_catalog_fixture.h"

namespace {

// Two elements of its tree, then a failure with its own message.
class BrokenAtThirdSequence : public BmObject {
 public:
  explicit BrokenAtThirdSequence(XmElem* tree) : tree_(tree) {}
  BmStr GetClassName() const override { return BmStr::FromText("BrokenAtThirdSequence"); }
  bool IsArray() override { return true; }
  int GetNext(uint64_t position, BmVariant* out, uint64_t* next) override {
    if (position >= 2) return RaiseError("Third value cannot be read.");
    XmElem* item = tree_->Children.data[position];
    item->AddRef();
    out->SetObject(item);
    *next = position + 1;
    return 0;
  }

 private:
  XmElem* tree_;
};

class XqSequenceLoopTest : public XqCatalogTest {
 protected:
  const char* FormText() const override {
    return "<QARSO-FORM CATALOG=\"1\"><METHOD NAME=\"MatchDoc\" EXPR=\"false\"/><things>"
           "<thing MULTIPLE=\"1\"><METHOD NAME=\"OnBuild\" EXPR=\"1\"/><id TYPE=\"integer\"/>"
           "</thing></things></QARSO-FORM>";
  }
};

TEST_F(XqSequenceLoopTest, ASequenceThatFailsFailsEveryLoopOverIt) {
  XmElem* tree = ReadFree("<r><a>1</a><a>2</a></r>", "r");
  ASSERT_NE(tree, nullptr);
  auto* broken = new BrokenAtThirdSequence(tree);
  Bind("bad", broken);
  broken->Release();
  const char* failed = "!8 Third value cannot be read.";
  const char* in_call = "!8 Function MatchSome() failed.";  // the failure is its inner error
  const std::pair<const char*, const char*> loops[] = {
      {"for $x in $bad return 1", failed},                 // the rows of a FLWOR
      {"for $y in (1, 2), $x in $bad return $y", failed},  // an inner clause
      {"some $x in $bad satisfies false()", failed},       // quantifiers
      {"every $x in $bad satisfies true()", failed},
      {"$bad intersect (9)", failed},  // the left of a set filter
      {"(9) except $bad", failed},     // its right
      {"$bad/b", failed},              // a path step
      {"MatchSome($bad, 9)", in_call},  // either side of MatchSome
      {"MatchSome(9, $bad)", in_call},
      {"count(($bad, 1))", failed},  // a sequence flattened
      {"(1, 2) union $bad", failed},
      {"for $x in (1) return $bad", failed},  // a return flattened
  };
  for (const auto& [text, expected] : loops) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Run(text), expected);
    if (expected == in_call) {
      BmErrorInfo* error = CurrentErrorFor(8);
      ASSERT_TRUE(error != nullptr && error->inner != nullptr);
      EXPECT_STREQ(error->inner->message.Text(), "Third value cannot be read.");
    }
  }
  // The loops that stop before the third value answer.
  EXPECT_EQ(Run("some $x in $bad satisfies $x = 2"), "true");
  EXPECT_EQ(Run("IsEmpty($bad)"), "false");
  tree->Release();
}

// Clauses are no nesting: each adds one open walk and one variable, not a
// stack frame, and a name declared twice is still refused.
TEST_F(XqSequenceLoopTest, VeryManyClausesRunInOneFrame) {
  struct Case {
    const char* head;  // the clause before its number
    const char* tail;  // after it
    const char* result;
  };
  const Case cases[] = {
      {"for $a", " in 1", "1"},
      {"let $a", " := 1", "1"},
      {"for $a", " at $p% in 1", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head + std::string(c.tail));
    for (int count : {1000, 100000}) {
      std::string text;
      for (int i = 0; i < count; ++i) {
        std::string tail = c.tail;
        const size_t mark = tail.find('%');
        if (mark != std::string::npos) tail.replace(mark, 1, std::to_string(i));
        text += (i == 0 ? c.head : std::string(", ") + (c.head + 4)) + std::to_string(i) + tail;
      }
      EXPECT_EQ(Run((text + " return 1").c_str()), c.result) << count;
    }
  }
  EXPECT_EQ(Run("for $a in 1, $b in 2, $a in 3 return 1"), "!8 Variable $a already declared.");
  EXPECT_EQ(Run("for $a at $a in 1 return 1"), "!8 Variable $a already declared.");
  EXPECT_EQ(Run("for $a in (1, 2), $b in (3, 4), $c in ($a, $b) return $a + $b + $c"),
            "5,7,6,9,7,8,8,10");
}

}  // namespace
