#include "dotnet/dotnet_value.h"

#include <cstring>
#include <utility>

void ReadDotNetValue(const DotNetValue& record, BmVariant* value) {
  switch (record.kind) {
    case kKindNull:
      value->SetNull();
      return;
    case kKindString:
    {
      BmStr text;
      // A text that cannot be copied arrives empty, as a failed copy of a
      // script value does.
      if (record.text != nullptr && record.length > 0) {
        (void)text.AssignBytes(record.text, static_cast<uint64_t>(record.length));
      }
      value->SetString(std::move(text));
      return;
    }
    case kKindInteger:
      value->SetInteger(record.payload);
      return;
    case kKindReal: {
      double real;
      memcpy(&real, &record.payload, sizeof(real));
      value->SetReal(real);
      return;
    }
    case kKindBool:
      value->SetBool((record.payload & 0xFF) != 0);
      return;
    default:
      value->SetUndefined();
      return;
  }
}
