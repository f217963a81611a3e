// Small readers of item-tag attributes shared by the attribute steps of
// screen-form items: each looks one attribute up by its exact name and
// leaves the field alone when it is absent.
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "base/js_source_pos.h"
#include "screens/fa_form_item.h"

class XmTagReader;
struct XmTagAttr;

struct FaAttrReader {
  XmTagReader* reader;
  FaFormItem* item;

  const XmTagAttr* Find(const char* name) const;
  // The position of a script in the attribute: the file's source and the
  // attribute's own line.
  JsSourcePos PositionOf(const XmTagAttr& attr) const;

  // On when the value is exactly "1"; unchanged when absent.
  void Flag(const char* name, FaItemFlag flag) const;
  // The same, off when absent.
  void ResetFlag(const char* name, FaItemFlag flag) const;
  // "1" 0, other values 1; unchanged when absent.
  void TriState(const char* name, uint8_t* field) const;
  [[nodiscard]] int Script(const char* name, FaScript* out) const;
  [[nodiscard]] int Measure(const char* name, FaMeasure* out) const;
  // Against the form's URL.
  [[nodiscard]] int Url(const char* name, BmUrl* out) const;
  // The user's language variant first, "##" expressions expanded.
  [[nodiscard]] int LocalizedText(const char* name, BmStr* out) const;
  [[nodiscard]] int Name(const char* name, uint64_t* out) const;
};

// "1" exactly.
bool FaIsOne(const XmTagAttr* attr);
[[nodiscard]] int CompileFaScript(const BmStr& text, const JsSourcePos& position, FaScript* out);
// A name in the process-wide name table; 5 when memory runs out.
[[nodiscard]] int InternFaName(const BmStr& name, uint64_t* atom);
