// The global hook objects through the real engine, with a stand-in hosted
// .NET object and middleware factory.
#include "builtins/global_hook_objects.h"

#include <gtest/gtest.h>

#include <string>

#include "base/name_atom_table.h"
#include "builtins_fixture.h"
#include "web/server_services.h"

namespace {

class FakeDotNetObject : public BmObject {
 public:
  BmStr GetClassName() const override { return BmStr::FromText("DotNetObject"); }
};

class FakeMiddleware : public BmObject {
 public:
  BmObject* over = nullptr;
};

int made = 0;

BmObject* MakeFakeMiddleware(BmObject* dotnet_object) {
  ++made;
  auto* middleware = new FakeMiddleware();
  middleware->over = dotnet_object;
  return middleware;
}

class GlobalHookObjectsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartProgramOnce(); }
  // The start-up road sets the hosted folder's factory; each case chooses
  // its own.
  void SetUp() override { GetMiddlewareHooks().make_middleware = nullptr; }
  void TearDown() override { GetMiddlewareHooks().make_middleware = nullptr; }
  // Runs script with the variable Net holding a hosted .NET object.
  static std::string Run(const std::string& script, BmObject* net, bool restricted = false) {
    ScriptHarness harness;
    harness.env.restricted = restricted ? 1 : 0;
    BmVariant value;
    value.SetObject(net);
    EXPECT_EQ(harness.env.AddVariable(MemberNameTable().InternText("Net"), value, 0), 0);
    return harness.Run(script);
  }
};

TEST_F(GlobalHookObjectsTest, TheFirstHostedObjectBecomesTheMiddleware) {
  auto* first = new FakeDotNetObject();
  auto* second = new FakeDotNetObject();
  // Without the hosted folder's factory, and for any other value, nothing
  // is registered.
  EXPECT_EQ(Run("SetGlobalTARVOMiddlewareObject(Net)", first), "");
  GetMiddlewareHooks().make_middleware = &MakeFakeMiddleware;
  EXPECT_EQ(
      Run("SetGlobalTARVOMiddlewareObject(Object()); SetGlobalTARVOMiddlewareObject(5)", first),
      "");
  EXPECT_EQ(made, 0);
  EXPECT_EQ(GlobalMiddlewareObject(), nullptr);
  EXPECT_EQ(Run("SetGlobalTARVOMiddlewareObject(Net)", first, true).rfind("!! status 21\n", 0), 0u);
  EXPECT_EQ(Run("SetGlobalTARVOMiddlewareObject()", first).rfind("!! status 16\n", 0), 0u);
  EXPECT_EQ(GlobalMiddlewareObject(), nullptr);

  EXPECT_EQ(Run("SetGlobalTARVOMiddlewareObject(Net)", first), "");
  EXPECT_EQ(Run("SetGlobalTARVOMiddlewareObject(Net)", second), "");  // changes nothing
  EXPECT_EQ(made, 1);
  auto* middleware = static_cast<FakeMiddleware*>(GlobalMiddlewareObject());
  ASSERT_NE(middleware, nullptr);
  EXPECT_EQ(middleware->over, first);
  // What the web server reads in middleware mode.
  EXPECT_EQ(GetServerServiceHooks().middleware_object(), middleware);
  second->Release();
  // The middleware keeps the first object for the process.
}

TEST_F(GlobalHookObjectsTest, AValidationObjectIsAcceptedAndNotKept) {
  auto* net = new FakeDotNetObject();
  EXPECT_EQ(Run("SetGlobalValidationObject(Object()); SetGlobalValidationObject(Net)", net), "");
  EXPECT_EQ(Run("SetGlobalValidationObject()", net).rfind("!! status 16\n", 0), 0u);
  EXPECT_EQ(Run("SetGlobalValidationObject(1)", net, true).rfind("!! status 21\n", 0), 0u);
  EXPECT_EQ(net->RefCount(), 1);
  net->Release();
}

}  // namespace
