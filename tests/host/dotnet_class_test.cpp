/*
 * Checks the table that maps class names to maker functions. CreateObject passes on the status of
 * the registered maker, and a name without one gives 8 and a message naming it. Registering null
 * removes a name, which the test also uses to clean up.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/bm_error_info.h"
#include "base/bm_object.h"
#include "base/thread_error.h"
#include "host/dotnet_host.h"

namespace {

class Counter : public BmObject {
 public:
  BmStr GetClassName() const override { return BmStr::FromText("DotNetObject"); }
};

int MakeCounter(BmObject** out) {
  *out = new Counter;
  return 0;
}

int RefuseToMake(BmObject**) { return 3; }

TEST(DotNetClassTable, CreatesRegisteredClassesAndNamesTheMissingOne) {
  RegisterDotNetClass("Test.Counter", &MakeCounter);
  RegisterDotNetClass("Test.Broken", &RefuseToMake);
  BmObject* object = nullptr;
  ASSERT_EQ(DotNetCoreAssembly::CreateObject("Test.Counter", &object), 0);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(std::string(object->GetClassName().Text()), "DotNetObject");
  object->Release();

  // The pointer still holds the released counter here and RefuseToMake never writes to it, so
  // CreateObject itself must set it to null.
  EXPECT_EQ(DotNetCoreAssembly::CreateObject("Test.Broken", &object), 3);
  EXPECT_EQ(object, nullptr);

  RegisterDotNetClass("Test.Counter", nullptr);
  ASSERT_EQ(DotNetCoreAssembly::CreateObject("Test.Counter", &object), 8);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(std::string(CurrentErrorFor(8)->message.Text()), "No such class: Test.Counter");
  RegisterDotNetClass("Test.Broken", nullptr);
}

}  // namespace
