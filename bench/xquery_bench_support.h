// Block-file catalogs of the query benchmarks: a form "recs" / "rec" of
// the given fields opened as the server opens catalogs, and records filled
// by field name.
#pragma once

#include <initializer_list>
#include <string>

#include "base/name_atom_table.h"
#include "elements/elem_factory.h"
#include "elements/xm_elem.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "host/disk_service_hooks.h"
#include "script/js_global_object.h"
#include "util/file_url_scheme.h"
#include "xdb/xdb_storage.h"
#include "xdb_bench_form.h"

// A form "recs" of records "rec" with the fields in order; the caller keeps
// it for the catalog's life.
inline XmForm* NewQueryBenchForm(std::initializer_list<XdbBenchField> fields) {
  XmForm* form = XmForm::New();
  XmFormElem* top = XmFormElem::New(kFormElemRecord, form);
  top->name = MemberNameTable().InternText("recs");
  (void)form->AppendChild(top);
  form->topElem = top;
  XmFormElem* rec = XmFormElem::New(kFormElemRecord, top);
  rec->name = MemberNameTable().InternText("rec");
  (void)top->AppendChild(rec);
  for (const XdbBenchField& f : fields) {
    XmFormElem* field = XmFormElem::New(f.type, rec);
    field->name = MemberNameTable().InternText(f.name);
    field->indexed = f.indexed;
    (void)rec->AppendChild(field);
  }
  return form;
}

// The catalog at path (a new file), opened as the server opens catalogs.
inline int OpenQueryBenchCatalog(XmForm* form, const std::string& path, XdbStorage** out) {
  static const int environments = InitScriptEnvironments();  // the element types too
  if (environments != 0) return environments;
  InstallDiskServiceHooks();
  (void)RegisterFileUrlScheme();  // 3 when already registered
  BmUrl url;
  if (int status = url.Parse(("file://" + path).c_str(), BmUrl::Empty())) return status;
  XmCatalog* catalog = nullptr;
  if (int status = OpenXdbCatalog(nullptr, form, url, nullptr, &catalog)) return status;
  *out = static_cast<XdbStorage*>(catalog);
  return 0;
}

inline int SetQueryBenchField(XmElem* record, const char* name, const BmVariant& value) {
  XmElem* field = record->FindChildByName(MemberNameTable().InternText(name));
  return field != nullptr ? field->SetValue(value) : 3;
}
