/*
 * Reads the integer id of a catalog record through the "id" atom, interned once on first use; *id
 * is written only on success.
 */
#include "storage/record_id.h"

#include "base/bm_variant.h"
#include "base/name_atom_table.h"
#include "elements/xm_elem.h"

bool GetRecordId(XmElem* record, uint64_t* id) {
  static const uint64_t id_atom = MemberNameTable().InternText("id");
  XmElem* child = record->FindChildByName(id_atom);
  if (child == nullptr) return false;
  BmVariant value;
  if (child->GetValue(&value) != 0 || value.kind != kKindInteger) return false;
  *id = static_cast<uint64_t>(value.integer);
  return true;
}
