// The step budget: a FLWOR of many clauses that each hold few values stops
// once its clause sources have been evaluated more often than the budget
// allows, long before it builds enough values for the value budget.
#include <gtest/gtest.h>

#include <string>

#include "xq_eval_support.h"
#include "xquery/xq_eval_budget.h"

namespace {

std::string Clauses(int two_valued, int single) {
  std::string text;
  for (int i = 0; i < two_valued + single; ++i) {
    text += (i == 0 ? "for $v" : ", $v") + std::to_string(i) + (i < two_valued ? " in (1, 2)" : " in 1");
  }
  return text + " return 1";
}

TEST(XqStepBudgetTest, ManyClausesStopAtTheStepBudget) {
  const uint64_t saved = SetXqEvalStepBudget(5000);
  // 2^6 rows through 100 clauses: about 6,400 steps.
  EXPECT_EQ(xqeval::Run(("count(" + Clauses(6, 94) + ")").c_str()),
            "!8 XQuery evaluation stopped: it takes more than 5000 steps");
  // Under the budget the same shape answers, and a new evaluation starts afresh.
  EXPECT_EQ(xqeval::Run(("count(" + Clauses(4, 40) + ")").c_str()), "16");
  EXPECT_EQ(xqeval::Run(("count(" + Clauses(4, 40) + ")").c_str()), "16");
  SetXqEvalStepBudget(saved);
}

}  // namespace
