// The catalog form of the block-file benchmarks, shaped as catalog forms
// are: a top element whose first child is the record (the catalog reads
// rows back into records of that child), the record's first field an
// integer "id". And the one way a benchmark stops at its first failure.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "base/bm_error_info.h"
#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"

struct XdbBenchField {
  const char* name;
  int32_t type;
  bool indexed;
};

// A new form "recs" / "rec" (MULTIPLE) with the fields in order; *record is
// the record element. The caller releases the form.
inline XmForm* NewXdbBenchForm(std::initializer_list<XdbBenchField> fields, XmFormElem** record) {
  XmForm* form = XmForm::New();
  XmFormElem* top = XmFormElem::New(kFormElemRecord, form);
  top->name = MemberNameTable().InternText("recs");
  (void)form->AppendChild(top);
  form->topElem = top;
  XmFormElem* rec = XmFormElem::New(kFormElemRecord, top);
  rec->name = MemberNameTable().InternText("rec");
  rec->multiplicity = kFormElemMultiple;
  (void)top->AppendChild(rec);
  for (const XdbBenchField& f : fields) {
    XmFormElem* field = XmFormElem::New(f.type, rec);
    field->name = MemberNameTable().InternText(f.name);
    field->indexed = f.indexed;
    (void)rec->AppendChild(field);
  }
  *record = rec;
  return form;
}

// "<step> of id <id>: status <status>: <raised message>".
inline std::string XdbFailureText(const char* step, int64_t id, int status) {
  std::string text =
      std::string(step) + " of id " + std::to_string(id) + ": status " + std::to_string(status);
  if (BmErrorInfo* error = CurrentErrorFor(status)) {
    BmStr message = error->GetFullDesc();
    text += ": " + std::string(message.Text(), message.length);
  }
  return text;
}

// True, with the benchmark stopped by XdbFailureText's error, when status
// is not 0. The caller leaves its loops at once: nothing after a failure
// is measured.
inline bool XdbBenchFailed(benchmark::State& state, const char* step, int64_t id, int status) {
  if (status == 0) return false;
  state.SkipWithError(XdbFailureText(step, id, status).c_str());
  return true;
}
