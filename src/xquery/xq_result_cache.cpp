#include "xquery/xq_result_cache.h"

#include "platform/tick_clock.h"

XqResultCacheHooks& GetXqResultCacheHooks() {
  static XqResultCacheHooks hooks;
  return hooks;
}

uint64_t XqTicks() {
  auto clock = GetXqResultCacheHooks().ticks;
  return clock != nullptr ? clock() : platform::GetTickCount64();
}
