/*
 * Serves a script's Write call by turning its first argument into text and passing it to the
 * borrowed stream, either raw or XML-escaped. HasMember and CallMethod recognise the method by one
 * shared atom and leave other names to BmObject. Failures travel in the stream's own status field:
 * CallMethod clears it, the writing steps set it, and its last value is the answer.
 */
#include "script/js_page_response.h"

#include <cstring>

#include "base/name_atom_table.h"
#include "base/t_file.h"

namespace {

uint64_t WriteAtom() {
  static const uint64_t atom = MemberNameTable().InternText("Write");
  return atom;
}

// Unescaped runs go out in one piece between entities: "a<b" is written as "a", "&lt;", "b". The
// first failing write ends the loop.
void WriteXmlEscaped(TFile* out, const BmStr& text) {
  const char* p = text.Text();
  const char* end = p + text.length;
  uint64_t n = 0;
  while (p < end && out->status == 0) {
    const char* run = p;
    while (p < end && *p != '<' && *p != '>' && *p != '&' && *p != '"') ++p;
    if (p > run) out->status = out->Write(run, static_cast<uint64_t>(p - run), &n);
    if (p == end || out->status != 0) break;
    out->WriteCStr(*p == '<' ? "&lt;" : *p == '>' ? "&gt;" : *p == '&' ? "&amp;" : "&quot;");
    ++p;
  }
}

}  // namespace

BmStr JsPageResponse::GetClassName() const { return BmStr::FromText("JsPageResponse"); }

bool JsPageResponse::HasMember(uint64_t atom, bool* is_method) {
  if (atom != WriteAtom()) return BmObject::HasMember(atom, is_method);
  *is_method = true;
  return true;
}

int JsPageResponse::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                               const JsSourcePos& position, BmVariant* result) {
  if (atom != WriteAtom()) return BmObject::CallMethod(atom, args, env, position, result);
  if (args->count < 1) return 16;
  if (output_ == nullptr) return 3;
  BmStr text = (*args)[0]->ToStr();
  bool escape = content_type_.length == 8 && memcmp(content_type_.Text(), "text/xml", 8) == 0;
  if (escape && args->count > 1 && !(*args)[1]->IsTrue()) escape = false;
  // A status left by an earlier failure would stop WriteXmlEscaped before its first byte.
  output_->status = 0;
  if (escape) {
    WriteXmlEscaped(output_, text);
  } else {
    uint64_t n = 0;
    output_->status = output_->Write(text.Text(), text.length, &n);
  }
  return output_->status;
}
