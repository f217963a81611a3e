// Query texts run through the engine and their results written briefly:
// values joined by ",", integers as digits, reals with a trailing "r",
// texts in apostrophes, bools as true/false; a failure as "!status
// message".
#pragma once

#include <string>

#include "base/bm_error_info.h"
#include "base/bm_object.h"
#include "base/thread_error.h"
#include "script/js_array.h"
#include "xquery/xq_entry.h"
#include "xquery/xq_eval_context.h"
#include "xquery/xq_parser.h"

namespace xqeval {

inline std::string ValueText(const BmVariant& value) {
  switch (value.kind) {
    case kKindString:
      return "'" + std::string(value.text.Text()) + "'";
    case kKindNull:
      return "null";
    case kKindReal:
      return std::string(value.ToStr().Text()) + "r";
    case kKindObject:
      return "<" + std::string(value.object->GetClassName().Text()) + ">";
    default:
      return value.ToStr().Text();
  }
}

inline std::string Failure(int status) {
  BmErrorInfo* error = CurrentErrorFor(status);
  std::string text = "!" + std::to_string(status);
  if (error != nullptr && error->message.length != 0)
    text += " " + std::string(error->message.Text());
  return text;
}

// The values of a sequence object, enumerated as any reader would.
inline std::string SequenceText(BmObject* sequence) {
  std::string out;
  BmVariant value;
  uint64_t position = 0;
  uint64_t next = 0;
  while (sequence->GetNext(position, &value, &next) == 0) {
    out += (out.empty() ? "" : ",") + ValueText(value);
    ReleaseValueObject(value);
    value.SetUndefined();
    position = next;
  }
  return out;
}

inline std::string Run(const char* text) {
  ClearThreadError();
  BmVariant result;
  int status = ExecXQueryLocal(BmStr::FromText(text), XqQueryOptions(), &result);
  if (status != 0) return Failure(status);
  std::string out = SequenceText(result.object);
  result.object->Release();
  return out;
}

// The same through a context of the test's (variables declared there).
inline std::string RunIn(XqEvalContext* context, const char* text, BmObject** kept = nullptr) {
  ClearThreadError();
  XqNodePtr root;
  int status = ParseXQuery(BmStr::FromText(text), &root);
  BmObject* result = nullptr;
  if (status == 0) status = context->Evaluate(BmStr::FromText(text), root.get(), &result);
  if (status != 0) return Failure(status);
  std::string out = SequenceText(result);
  if (kept != nullptr) {
    *kept = result;
  } else {
    result->Release();
  }
  return out;
}

}  // namespace xqeval
