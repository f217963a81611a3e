// The records that cross the boundary to the hosted runtime, as the core
// assembly reads them: a value record laid out like BmVariant (a 32-bit
// kind, a text's bytes and 64-bit length, an 8-byte payload), a text record
// and the argument list (a TArray of record pointers).
#pragma once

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

struct DotNetText {
  const char* bytes;  // null for an empty text
  int64_t length;
};

using DotNetValueList = TArray<DotNetValue*>;

// Managed result codes the host knows by value.
constexpr int32_t kDotNetMissingMember = static_cast<int32_t>(0x80131513u);
constexpr int32_t kDotNetCancelled = static_cast<int32_t>(0x8013153Bu);

// The one mapping of a managed result code to a status: not negative 0,
// the cancellation 23, any other negative 3.
inline int DotNetStatus(int32_t code) {
  if (code >= 0) return 0;
  return code == kDotNetCancelled ? 23 : 3;
}

// A script value as a record; a text is lent, not copied, for the call.
void FillDotNetValue(const BmVariant& value, DotNetValue* record);
// A record handed back by managed code as a script value (texts copied).
void ReadDotNetValue(const DotNetValue& record, BmVariant* value);
