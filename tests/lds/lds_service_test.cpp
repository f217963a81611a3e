// OpenSession's version answer for the one application family whose old
// clients refuse newer servers.
#include "lds/lds_service.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(LdsServiceTest, OlvaneServersFrom43AnswerVersion42) {
  struct Case {
    const char* app;
    const char* version;
    const char* answered;
  };
  const Case cases[] = {
      {"Olvane_Server", "4.3", "4.2"},    {"Olvane_Server", "5.0", "4.2"},
      {"Olvane_Server", "4.3.1", "4.2"},  {"Olvane_Server", "4.2.1", "4.2.1"},
      {"Olvane_Server", "4.25", "4.25"},  {"Olvane_Server", "4.10", "4.10"},
      {"Olvane_Server", "", ""},          {"sample", "4.3", "4.3"},
  };
  for (const Case& c : cases) {
    const BmStr answered =
        AnsweredLdsAppVersion(BmStr::FromText(c.app), BmStr::FromText(c.version));
    EXPECT_EQ(std::string(answered.Text()), c.answered) << c.app << " " << c.version;
  }
}

}  // namespace
