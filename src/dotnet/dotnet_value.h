// The records that cross the boundary to the hosted runtime, as the core
// assembly reads them: a value record laid out like BmVariant (a 32-bit
// kind, a text's bytes and 64-bit length, an 8-byte payload), a text record
// and the argument list (a TArray of record pointers).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/bm_variant.h"
#include "base/t_array.h"

struct DotNetValue {
  int32_t kind;
  int32_t unused;
  const char* text;  // null for an empty text
  int64_t length;
  int64_t payload;
};
static_assert(sizeof(DotNetValue) == 32, "the managed side reads 32-byte records");
static_assert(sizeof(BmVariant) == 32, "records are laid out like BmVariant");
// The managed record (NativeValue) states these offsets explicitly; a
// runtime test reads them back from the managed side.
static_assert(offsetof(DotNetValue, kind) == 0);
static_assert(offsetof(DotNetValue, text) == 8);
static_assert(offsetof(DotNetValue, length) == 16);
static_assert(offsetof(DotNetValue, payload) == 24);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(BmVariant, kind) == offsetof(DotNetValue, kind));
static_assert(offsetof(BmVariant, text) == offsetof(DotNetValue, text));
static_assert(offsetof(BmVariant, text) + offsetof(BmStr, length) == offsetof(DotNetValue, length));
static_assert(offsetof(BmVariant, integer) == offsetof(DotNetValue, payload));
#pragma GCC diagnostic pop

struct DotNetText {
  const char* bytes;  // null for an empty text
  int64_t length;
};

using DotNetValueList = TArray<DotNetValue*>;
// The managed list record (NativeValueList) reads the items, then the count.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(DotNetValueList, data) == 0);
static_assert(offsetof(DotNetValueList, count) == 8);
static_assert(sizeof(DotNetValueList) == 16);
#pragma GCC diagnostic pop

// Managed result codes the host knows by value.
constexpr int32_t kDotNetMissingMember = static_cast<int32_t>(0x80131513u);
constexpr int32_t kDotNetCancelled = static_cast<int32_t>(0x8013153Bu);

// The one mapping of a managed result code to a status: not negative 0,
// the cancellation 23, any other negative 3.
inline int DotNetStatus(int32_t code) {
  if (code >= 0) return 0;
  return code == kDotNetCancelled ? 23 : 3;
}

// A scalar or text record handed back by managed code as a script value
// (texts copied); any other kind reads as undefined.
void ReadDotNetValue(const DotNetValue& record, BmVariant* value);
