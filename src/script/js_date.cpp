/*
 * Exposes one stored date to scripts through a small table that pairs each property name with a
 * reader for that part. Property reads compare the requested atom with the atoms of the table's
 * names and run the matching reader on the current value. The date is replaced as a whole through
 * SetValue; a single part cannot be assigned.
 */
#include "script/js_date.h"

#include <iterator>
#include <new>

#include "base/name_atom_table.h"
#include "base/status_code.h"

namespace {

struct DateField {
  const char* name;
  int64_t (*read)(const DateTime& date);
};

constexpr DateField kDateFields[] = {
    {"Year", [](const DateTime& d) -> int64_t { return d.year; }},
    {"Month", [](const DateTime& d) -> int64_t { return d.month; }},
    {"Day", [](const DateTime& d) -> int64_t { return d.day; }},
    {"Hour", [](const DateTime& d) -> int64_t { return d.hour; }},
    {"Minute", [](const DateTime& d) -> int64_t { return d.minute; }},
    {"Second", [](const DateTime& d) -> int64_t { return d.second; }},
};

}  // namespace

JsDate* JsDate::New(DateTime date) {
  auto* object = new (std::nothrow) JsDate();
  if (object != nullptr) object->value = date;
  return object;
}

int JsDate::GetValue(BmVariant* out) {
  out->SetDate(value);
  return 0;
}

int JsDate::SetValue(const BmVariant& other) {
  // The kind is tested first, so a refused value leaves the old date in place.
  if (other.kind != kKindDate) return kStatusNotSupported;
  value = other.date;
  return 0;
}

int JsDate::GetProperty(uint64_t atom, BmVariant* out) {
  struct FieldAtoms {
    uint64_t atoms[std::size(kDateFields)];
    FieldAtoms() {
      for (size_t i = 0; i < std::size(kDateFields); ++i) {
        atoms[i] = MemberNameTable().InternText(kDateFields[i].name);
      }
    }
  };
  // Built on the first property read and kept, so later reads only compare integers; atoms[i]
  // belongs to kDateFields[i].
  static const FieldAtoms field_atoms;
  for (size_t i = 0; i < std::size(kDateFields); ++i) {
    if (field_atoms.atoms[i] == atom) {
      out->SetInteger(kDateFields[i].read(value));
      return 0;
    }
  }
  return kStatusNoMember;
}

int JsDate::SetProperty(uint64_t, const BmVariant&) { return kStatusNoMember; }
