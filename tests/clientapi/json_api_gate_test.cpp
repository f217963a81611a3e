// A JSON action answers to the class it was registered with: the gate
// takes both the zone and the login step before the handler, so a handler
// that asks for no login is still closed to the callers its class refuses.
#include <gtest/gtest.h>

#include <string>

#include "clientapi/access_gate.h"
#include "support/test_basics.h"
// After the basics, whose Atom it uses.
#include "json_api_fixture.h"
#include "web/dispatch_table.h"
#include "web/kv_trans.h"

namespace json_api_gate {

using jsonapitest::JsonApiTest;

// Answers "open" to whoever reaches it: it checks nothing itself.
int OpenHandler(KvTrans* trans) {
  trans->respStatus = 200;
  trans->respStatusText = BmStr::FromText("OK");
  trans->respContentType = BmStr::FromText("text/plain");
  if (int status = trans->WriteRespHeaders(false)) return status;
  return trans->WriteResp("open", 4);
}

class JsonApiGateTest : public JsonApiTest {
 protected:
  void TearDown() override {
    for (const char* name : {"probe_login", "probe_admin", "probe_anyone"}) {
      RegisterClientApiV2Action(name, AccessClass::kAnyone, nullptr);
    }
    JsonApiTest::TearDown();
  }
  // The status line's code, then the body.
  std::string Answer(const std::string& path, const std::string& user) const {
    const Reply reply = Fetch(path, user.empty() ? "" : "-u " + user + ":pw");
    return reply.head.substr(9, 3) + " " + reply.body;
  }
};

TEST_F(JsonApiGateTest, RegisteredClassDecidesTheLoginStep) {
  RegisterClientApiV2Action("probe_login", AccessClass::kLogin, &OpenHandler);
  RegisterClientApiV2Action("probe_admin", AccessClass::kAdministrator, &OpenHandler);
  RegisterClientApiV2Action("probe_anyone", AccessClass::kAnyone, &OpenHandler);
  struct Case {
    const char* action;
    const char* user;
    const char* code;
  } cases[] = {
      {"probe_login", "", "401"},        {"probe_login", "ann", "200"},
      {"probe_admin", "", "401"},        {"probe_admin", "ann", "403"},
      {"probe_anyone", "", "200"},       {"no_such_action", "", "401"},
      {"no_such_action", "ann", "500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " as '" + c.user + "'");
    const std::string answer = Answer(std::string("/api/qarso2/") + c.action, c.user);
    EXPECT_EQ(answer.substr(0, 3), c.code) << answer;
    if (std::string(c.code) == "200") {
      EXPECT_EQ(answer.substr(4), "open");
    }
  }
  // An unknown name is named only to a caller who passed the login.
  EXPECT_NE(Answer("/api/qarso2/no_such_action", "ann").find("Unknown client v2 API method"),
            std::string::npos);
  // The walk of the gate test sees every registered action with its class.
  bool walked = false;
  ForEachJsonApiActionRow(
      [](const AccessTableRow& row, void* context) {
        if (std::string(row.name) == "probe_admin" && row.access == AccessClass::kAdministrator) {
          *static_cast<bool*>(context) = true;
        }
      },
      &walked);
  EXPECT_TRUE(walked);
}

}  // namespace json_api_gate
