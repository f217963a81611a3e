// Script values as boundary records and back. Arguments and property
// values go as records the caller owns; results come back as records
// managed code owns and are converted into new script values.
//
// Whether an object is a managed wrapper, an array, a binary or the
// application object is decided by its type, never by its class name:
// native stand-ins answer the same names and must not reach managed code
// as handles.
//
// How managed code reaches what a record lends (the side's own business):
// kinds 102 and 104 also lend the bytes in the text field; kind 101 also
// carries the managed handle in the length field.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "base/bm_variant.h"
#include "dotnet/dotnet_value.h"

class DotNetCoreHost;
class JsBinary;

// Extra kinds that exist only at the boundary.
constexpr int32_t kDotNetKindArray = 100;
constexpr int32_t kDotNetKindObject = 101;
constexpr int32_t kDotNetKindBinary = 102;
constexpr int32_t kDotNetKindBorrowedText = 104;

// The converted argument list of one call. Its death detaches and frees
// the temporary binaries that lent script texts.
class DotNetArgs {
 public:
  DotNetArgs() = default;
  DotNetArgs(const DotNetArgs&) = delete;
  DotNetArgs& operator=(const DotNetArgs&) = delete;
  ~DotNetArgs();

  // The list managed code reads; valid while this lives and nothing is added.
  const DotNetValueList* List();
  size_t Count() const { return records_.size(); }
  const DotNetValue& At(size_t index) const { return records_[index]; }

  // A new zeroed record at the end; null when memory runs out.
  DotNetValue* Add();
  // Keeps a text alive for the call; its bytes are stable.
  const BmStr* Keep(BmStr&& text);
  // Keeps a temporary binary that lends a script text.
  [[nodiscard]] int KeepBorrowed(JsBinary* binary);

 private:
  std::deque<DotNetValue> records_;  // a deque: earlier records never move
  std::deque<BmStr> texts_;
  std::vector<JsBinary*> borrowed_;
  std::vector<DotNetValue*> pointers_;
  DotNetValueList list_;  // borrows pointers_' block, never owns it
};

// Every script argument as a record, in order; the application object adds
// three records at the end. 0 or 5.
[[nodiscard]] int ConvertArgsForDotNet(const BmVariant* const* args, size_t count,
                                       DotNetArgs* out);
// One value for a property write: no plain object and no application
// object rule (an object without its own value goes as undefined). The
// value's record is kept in holder. 0 or 5.
[[nodiscard]] int ConvertValueForDotNet(const BmVariant& value, DotNetArgs* holder,
                                        DotNetValue** out);
// A record handed back by managed code as a new script value (an object
// with one reference for the receiver). A null record is null; a kind this
// side does not know is 3 and its payload is never read.
[[nodiscard]] int ConvertDotNetResult(DotNetCoreHost* host, const DotNetValue* record,
                                      BmVariant* out);
