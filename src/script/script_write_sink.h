// ScriptWriteSink: takes what scripts write. Set as a scope object it
// answers the name Response with itself, so Response.Write(text) and the
// global function print(value) both come to it; each hands its text to Put
// (print with a line feed after). Further arguments of Write are ignored.
#pragma once

#include "base/bm_object.h"
#include "base/bm_str.h"

class ScriptWriteSink : public BmObject {
 public:
  int GetOwnProperty(uint64_t atom, BmVariant* out) override;
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos& pos,
                 BmVariant* result) override;

 protected:
  virtual void Put(const BmStr& text, bool line_feed) = 0;
};
