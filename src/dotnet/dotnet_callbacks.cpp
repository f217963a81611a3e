#include "dotnet/dotnet_callbacks.h"

#include <cstdint>

#include "dotnet/dotnet_value.h"

namespace {

int32_t InvokeByNameUnreached(int32_t, void*, const void*, DotNetValue*, void*, const void*,
                              DotNetValue*) {
  return kDotNetMissingMember;
}
void ReleaseResultUnreached(DotNetValue*, uint8_t) {}
int32_t ReleaseNativeUnreached(void*) { return 0; }
void ThreadDoneUnreached() {}

}  // namespace

const DotNetCallbacks& GetDotNetCallbacks() {
  static const DotNetCallbacks callbacks{
      reinterpret_cast<void*>(&InvokeByNameUnreached),
      reinterpret_cast<void*>(&ReleaseResultUnreached),
      reinterpret_cast<void*>(&ReleaseNativeUnreached),
      reinterpret_cast<void*>(&ThreadDoneUnreached)};
  return callbacks;
}
