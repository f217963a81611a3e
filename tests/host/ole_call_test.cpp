/*
 * Checks how calls by member name reach an automation object and how its failures come back as
 * statuses and messages. A FakeDispatch plays the server and records what arrives, which the tests
 * then compare. The last test starts Excel through the class registry, first with the class absent
 * and then registered, so its order matters.
 */
#include "host/ole_call.h"

#include <gtest/gtest.h>

#include <string>

#include "base/ref.h"
#include "base/thread_error.h"
#include "platform/ole_class_registry.h"
#include "support/fake_dispatch.h"

namespace {

std::string Message(int status) {
  BmErrorInfo* error = CurrentErrorFor(status);
  // Gives an empty text when no error is current, so the comparison fails instead of the test
  // crashing.
  return error != nullptr ? std::string(error->message.Text()) : "";
}

TEST(OleCallTest, ArgumentsGoReversedAndAtMostEight) {
  auto* server = new FakeDispatch();
  server->SetValue("Cells", OleInt(5));
  VARIANT nine[9];
  for (int i = 0; i < 9; ++i) nine[i] = OleInt(i + 1);
  VARIANT result;
  ASSERT_EQ(InvokeOleMember(server, u"Cells", DISPATCH_METHOD, &result, nine, 9), 0);
  EXPECT_EQ(result.lVal, 5);
  ASSERT_EQ(server->calls.size(), 1u);
  const FakeDispatchCall& call = server->calls[0];
  // Nine go in and eight arrive: the value 9 is dropped and the call still succeeds. IDispatch
  // takes arguments last first, while the record shows them in the caller's order, 1 to 8.
  ASSERT_EQ(call.args.size(), 8u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(call.args[i].lVal, i + 1);
  EXPECT_TRUE(call.named.empty());
  server->Release();
}

TEST(OleCallTest, PropertyPutNamesItsValue) {
  auto* server = new FakeDispatch();
  server->SetValue("Visible", OleInt(0));
  ASSERT_EQ(InvokeOleMember(server, u"Visible", DISPATCH_PROPERTYPUT, nullptr, {OleBool(true)}), 0);
  ASSERT_EQ(server->calls.size(), 1u);
  // Automation expects the new value of a put as a named argument with this id; servers may refuse
  // the call without it.
  EXPECT_EQ(server->calls[0].named, std::vector<DISPID>{DISPID_PROPERTYPUT});
  EXPECT_EQ(server->calls[0].args[0].boolVal, VARIANT_TRUE);
  server->Release();
}

TEST(OleCallTest, FailuresBecomeStatuses) {
  auto* server = new FakeDispatch();
  server->members["Save"] = [](const std::vector<VARIANT>&, uint16_t, VARIANT*, EXCEPINFO* info) {
    info->bstrDescription = SysAllocString(u"Disk is read-only");
    return DISP_E_EXCEPTION;
  };
  server->members["Count"] = [](const std::vector<VARIANT>&, uint16_t, VARIANT*, EXCEPINFO*) {
    return DISP_E_BADPARAMCOUNT;
  };
  server->members["Bare"] = [](const std::vector<VARIANT>&, uint16_t, VARIANT*, EXCEPINFO*) {
    return DISP_E_EXCEPTION;
  };
  int status = InvokeOleMember(server, u"Save", DISPATCH_METHOD, nullptr);
  EXPECT_EQ(status, 8);
  EXPECT_EQ(Message(status), "Disk is read-only");
  // A wrong argument count has a status of its own, 16, while the other failures here give 8.
  EXPECT_EQ(InvokeOleMember(server, u"Count", DISPATCH_METHOD, nullptr), 16);
  status = InvokeOleMember(server, u"Bare", DISPATCH_METHOD, nullptr);
  EXPECT_EQ(status, 8);
  // With no description from the server, the message falls back to the general text for the result
  // code.
  EXPECT_EQ(Message(status), "Exception occurred.");
  // No such member was set up, so this fails at finding the name, before a handler could run.
  status = InvokeOleMember(server, u"Missing", DISPATCH_PROPERTYGET, nullptr);
  EXPECT_EQ(status, 8);
  EXPECT_EQ(Message(status), "Unknown name.");
  server->Release();
}

TEST(OleCallTest, ExcelMissingOrPresent) {
  IDispatch* app = nullptr;
  int status = StartExcelApplication(false, &app);
  EXPECT_EQ(status, 8);
  EXPECT_EQ(app, nullptr);
  BmErrorInfo* error = CurrentErrorFor(8);
  ASSERT_NE(error, nullptr);
  // The outer error carries status 8; the reason, that the class isn't registered, is in the inner
  // one.
  ASSERT_NE(error->inner, nullptr);
  EXPECT_EQ(std::string(error->inner->message.Text()), "Invalid class string");

  // Static, so that the callback can reach it without a capture.
  static FakeDispatch* excel = nullptr;
  excel = new FakeDispatch();
  excel->SetValue("DisplayAlerts", OleInt(0));
  static uint32_t clsctx = 0;
  CLSID id = {0xE1, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
  RegisterOleClass(
      u"Excel.Application", id,
      [](void*, uint32_t context, const IID& iid, void** out) {
        clsctx = context;
        return excel->QueryInterface(iid, out);
      },
      nullptr);
  ASSERT_EQ(StartExcelApplication(false, &app), 0);
  EXPECT_EQ(app, excel);
  EXPECT_EQ(clsctx, CLSCTX_LOCAL_SERVER);
  ASSERT_EQ(excel->calls.size(), 1u);
  EXPECT_EQ(excel->calls[0].args[0].boolVal, VARIANT_FALSE);
  // Gives back only the reference from the start; the test's own lasts until the end.
  app->Release();
  ASSERT_EQ(StartExcelApplication(true, &app), 0);
  EXPECT_EQ(excel->calls.size(), 1u);  // alerts kept
  app->Release();
  // Comes before the last release, as the callback would otherwise hand out a deleted object.
  UnregisterOleClass(u"Excel.Application");
  excel->Release();
}

}  // namespace
