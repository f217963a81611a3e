#include "platform/ole_events.h"

#include <gtest/gtest.h>

#include "support/fake_dispatch.h"

namespace {

const IID kEvents = {0xA1, 0, 0, {0, 0, 0, 0, 0, 0, 0, 9}};

// A sink that offers only IUnknown.
class BareUnknown final : public IUnknown {
 public:
  HRESULT QueryInterface(const IID& iid, void** out) override {
    *out = iid == IID_IUnknown ? this : nullptr;
    return *out != nullptr ? S_OK : E_NOINTERFACE;
  }
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
};

TEST(OleConnectionPointTest, ConnectsFiresAndDisconnects) {
  auto* owner = new FakeDispatch();
  {
    OleConnectionPoint point(owner, kEvents);
    IID iid = IID_NULL;
    ASSERT_EQ(point.GetConnectionInterface(&iid), S_OK);
    EXPECT_TRUE(iid == kEvents);
    // References to the point are the owner's.
    IConnectionPoint* again = nullptr;
    ASSERT_EQ(point.QueryInterface(IID_IConnectionPoint, reinterpret_cast<void**>(&again)), S_OK);
    EXPECT_EQ(owner->refs, 2);
    again->Release();

    auto* first = new FakeDispatch();
    auto* second = new FakeDispatch();
    first->members["Changed"] = [](const std::vector<VARIANT>& args, uint16_t flags, VARIANT*,
                                   EXCEPINFO*) {
      return args.size() == 2 && args[0].lVal == 1 && flags == DISPATCH_METHOD ? S_OK : E_FAIL;
    };
    second->members["Changed"] = [](const std::vector<VARIANT>&, uint16_t, VARIANT*, EXCEPINFO*) {
      return E_INVALIDARG;
    };
    uint32_t cookie1 = 0;
    uint32_t cookie2 = 0;
    ASSERT_EQ(point.Advise(first, &cookie1), S_OK);
    ASSERT_EQ(point.Advise(second, &cookie2), S_OK);
    EXPECT_NE(cookie1, cookie2);
    EXPECT_EQ(first->refs, 2);
    BareUnknown bare;
    uint32_t cookie3 = 0;
    EXPECT_EQ(point.Advise(&bare, &cookie3), CONNECT_E_CANNOTCONNECT);

    // Both sinks hear the event, the last argument first in the vector.
    VARIANT args[2];
    args[0].vt = VT_I4;
    args[0].lVal = 2;
    args[1].vt = VT_I4;
    args[1].lVal = 1;
    char16_t name[] = u"Changed";
    char16_t* names[] = {name};
    DISPID id = 0;
    ASSERT_EQ(first->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
    EXPECT_EQ(point.Fire(id, args, 2), E_INVALIDARG);  // the first failure
    EXPECT_EQ(first->calls.size(), 1u);
    EXPECT_EQ(second->calls.size(), 1u);

    ASSERT_EQ(point.Unadvise(cookie1), S_OK);
    EXPECT_EQ(first->refs, 1);
    EXPECT_EQ(point.Unadvise(cookie1), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(point.ConnectionCount(), 1u);
    first->Release();
    second->Release();                 // the point still holds it
    EXPECT_EQ(FakeDispatch::live, 2);  // the owner and the connected sink
  }  // the point goes with its owner's object and drops its connections
  EXPECT_EQ(FakeDispatch::live, 1);
  owner->Release();
}

}  // namespace
