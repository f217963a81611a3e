// Encoding records as rows and decoding them back (layout in xdb_row.h).
#include <cstring>
#include <string>
#include <vector>

#include "base/bm_block.h"
#include "base/name_atom_table.h"
#include "elements/elem_dynamic.h"
#include "elements/elem_factory.h"
#include "elements/elem_keys.h"
#include "elements/xm_string.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "xdb/xdb_row.h"
#include "xdb/xdb_storage.h"
#include "xdb/xdb_value.h"

namespace {

// Turns an element tree into the stored bytes of a row and back, with field names replaced by
// one-byte numbers from the catalog's name table. WriteRowFields and WriteRowField call each other
// down the tree, and ReadRowFields mirrors them, setting aside top-level fields it cannot place
// when the caller gives it a block for them. RowNameNumber gives out numbers while writing and
// ResolveFieldName explains them while reading; both keep caches in the storage. WriteLoggedRow
// and ReadLoggedRow wrap the same encoding with its own list of names, so a logged row can be read
// against a table that numbers the names differently.
constexpr const char* kFormAttr = "QARSO-FORM";
constexpr const char* kExtIdAttr = "EXT-OBJECT-ID";
constexpr const char* kSizeAttr = "SIZE";
constexpr const char* kAuxAttr = "__aux_data_bid";
constexpr uint64_t kMaxNameNumber = 255;

int PutByte(TFile* stream, uint8_t byte) {
  uint64_t written = 0;
  return stream->Write(&byte, 1, &written);
}

int PutBytes(TFile* stream, const void* bytes, uint64_t n) {
  uint64_t written = 0;
  return n == 0 ? 0 : stream->Write(bytes, n, &written);
}

// An element taken from another form carries that form's reference, except
// the items of a recursive array, whose form element is linked, not a child,
// and free-form elements, which belong to no form.
bool FromOtherForm(const XmElem* element) {
  const XmFormElem* form_elem = element->FormElem;
  if (element->Parent == nullptr || form_elem->dynamic) return false;
  // The usual case: the element's form element is a direct child of its parent's form element, so
  // no reference is needed.
  if (form_elem->parent == element->Parent->FormElem) return false;
  return !(form_elem->IsMultiple() && form_elem->parent != nullptr && form_elem->parent->recursive);
}

// The type code of a dynamic element made for a stored value: a record when
// fields follow a null value (a value with fields carries attributes).
int32_t DynamicTypeFor(const BmVariant& value, bool fields_follow) {
  if (fields_follow && value.kind == kKindNull) return kFormElemRecord;
  switch (value.kind) {
    case kKindString:
      return kFormElemString;
    case kKindInteger:
      return kFormElemInteger;
    case kKindReal:
      return kFormElemReal;
    case kKindBool:
      return kFormElemBool;
    case kKindDate:
      return kFormElemDate;
    default:
      return kFormElemVariant;
  }
}

// An attribute value without child fields; 3 otherwise.
int ReadAttrValue(XdbByteReader* in, BmVariant* value) {
  bool fields = false;
  bool attribute = false;
  if (int status = ReadXdbValue(in, value, &fields, &attribute)) return status;
  return attribute && !fields ? 0 : 3;
}

// Walks a field list, handing visit the position of every name number
// (nested lists included). A list of no fields is no bytes at all.
template <typename Visit>
int WalkRowNames(XdbByteReader* in, const Visit& visit, int depth) {
  if (depth > 64) return 13;  // deeper than any form: not a row
  for (;;) {
    uint8_t number = 0;
    if (int status = in->ReadByte(&number)) return status;
    if (number == 0) return 0;
    // ReadByte has already moved past the number, hence the step back by one.
    visit(in->position() - 1);
    BmVariant value;
    bool fields = false;
    if (int status = ReadXdbValue(in, &value, &fields, nullptr)) return status;
    if (fields) {
      if (int status = WalkRowNames(in, visit, depth + 1)) return status;
    }
  }
}

}  // namespace

// Looks a number up once and then answers from field_names. A number without a name is not cached
// and gives false. The atom stays 0 when no member has the name yet; ReadRowFields tries again in
// that case.
bool XdbStorage::ResolveFieldName(uint8_t number, FieldName** out) {
  FieldName& field = field_names[number];
  if (!field.resolved) {
    BmStr name;
    if (number < names.Count()) name = names.GetName(number);
    if (name.length == 0) return false;  // a number given later may name it
    const char* text = name.Text();
    field.kind = strcmp(text, kAuxAttr) == 0     ? kFieldAux
                 : strcmp(text, kExtIdAttr) == 0 ? kFieldExtId
                 : strcmp(text, kSizeAttr) == 0  ? kFieldSize
                 : strcmp(text, kFormAttr) == 0  ? kFieldForm
                 : strcmp(text, "id") == 0       ? kFieldId
                                                 : kFieldPlain;
    uint64_t atom = 0;
    if (MemberNameTable().FindAtom(text, name.length, &atom)) field.atom = atom;
    field.resolved = 1;
  }
  *out = &field;
  return true;
}

// Finds the number of a name, adding the name to the table if it is new. With text null the name
// is that of atom, and the answer is cached; with text given, atom is not used and callers pass 0.
// Since a new name marks the table dirty, even measuring a row can change it.
int XdbStorage::RowNameNumber(uint64_t atom, const char* text, uint8_t* out) {
  BmStr name;
  const uint64_t place = atom % kNameNumberPlaces;
  const bool by_atom = text == nullptr;
  if (by_atom) {
    // Each place holds one atom, and a later atom with the same remainder replaces it, so the atom
    // is compared too. Number 0 is never handed out and marks an empty place.
    if (name_numbers[place] != 0 && name_number_atoms[place] == atom) {
      *out = name_numbers[place];
      return 0;
    }
    name = MemberNameTable().GetName(atom);
    text = name.Text();
  }
  uint64_t number = 0;
  uint64_t length = strlen(text);
  if (!names.FindAtom(text, length, &number)) {
    // A name number is one byte: a 256th name would alias another.
    if (names.Count() > kMaxNameNumber) return 3;
    number = names.InternBytes(text, length);
    if (number == 0) return 5;
    names_dirty = 1;
  }
  if (number == 0 || number > kMaxNameNumber) return 3;
  *out = static_cast<uint8_t>(number);
  if (by_atom) {
    name_number_atoms[place] = atom;
    name_numbers[place] = *out;
  }
  return 0;
}

// Appends one field: number, value, then its nested list. The nested part is built in scratch
// first, because the value's encoding must already say whether fields follow, and because an
// element that turns out to have nothing to store must leave stream untouched. Attributes go
// before the child fields.
int XdbStorage::WriteRowField(TFile* stream, XmElem* element, bool* written) {
  *written = false;
  BmBlock scratch;
  XmFormElem* form_elem = element->FormElem;
  uint8_t number = 0;
  if (FromOtherForm(element)) {
    BmVariant url;
    url.SetString(GetEnclosingFormUrl(form_elem).ToText());
    if (int status = RowNameNumber(0, kFormAttr, &number)) return status;
    if (int status = PutByte(&scratch, number)) return status;
    if (int status = WriteXdbValue(&scratch, url, false, true)) return status;
  }
  auto* string =
      element->TypeCode() == kFormElemString ? dynamic_cast<XmString*>(element) : nullptr;
  bool external = object_type != nullptr && string != nullptr && string->LargeFieldId != 0;
  // A string held outside the record is stored as a null value with its id and size as attributes.
  // The id must come first: ReadRowFields takes SIZE as an attribute only once it has seen the id.
  if (external) {
    BmVariant id;
    BmVariant size;
    id.SetInteger(static_cast<int64_t>(string->LargeFieldId));
    size.SetInteger(static_cast<int64_t>(string->ValueSize));
    if (int status = RowNameNumber(0, kExtIdAttr, &number)) return status;
    if (int status = PutByte(&scratch, number)) return status;
    if (int status = WriteXdbValue(&scratch, id, false, true)) return status;
    if (int status = RowNameNumber(0, kSizeAttr, &number)) return status;
    if (int status = PutByte(&scratch, number)) return status;
    if (int status = WriteXdbValue(&scratch, size, false, true)) return status;
  }
  // The attributes open a field list of their own: it needs its closing 0
  // even when no child field follows them.
  uint64_t before = scratch.size;
  if (element->Children.count != 0) {  // a leaf writes no field list
    if (int status = WriteRowFields(&scratch, element, nullptr)) return status;
  }
  // An unchanged size means the children wrote nothing, so no closing 0 was written either. If
  // they did write, WriteRowFields has already closed the list shared with the attributes.
  if (scratch.size == before && before != 0) {
    if (int status = PutByte(&scratch, 0)) return status;
  }
  bool has_fields = scratch.size != 0;
  // A field without a value or nested fields is still written for a top element, an item of a
  // multiple field, or a dynamic element. The last test is reached only with has_fields false, so
  // there it just means form_elem->dynamic.
  bool wanted = element->HasValue() || has_fields || element->Parent == nullptr ||
                form_elem->IsMultiple() || form_elem->dynamic != has_fields;
  if (!wanted) return 0;
  if (int status = RowNameNumber(form_elem->name, nullptr, &number)) return status;
  if (int status = PutByte(stream, number)) return status;
  BmVariant value;
  if (!external && element->GetValue(&value) != 0) value.SetNull();
  if (external) value.SetNull();
  if (int status = WriteXdbValue(stream, value, has_fields, false)) return status;
  if (int status = PutBytes(stream, scratch.data, scratch.size)) return status;
  *written = true;
  return 0;
}

// Writes the children, then the row's kept bytes, then the chain id, all in one list with a single
// closing 0. row is null for nested lists and wherever nothing is kept beside the record.
// Temporary fields and those whose existence condition fails are left out.
int XdbStorage::WriteRowFields(TFile* stream, XmElem* element, const XdbRow* row) {
  bool any = false;
  for (XmElem* child : element->Children) {
    if (child->FormElem->temp) continue;
    if (!EvalExistReq(element, child->FormElem)) continue;
    bool written = false;
    if (int status = WriteRowField(stream, child, &written)) return status;
    any = any || written;
  }
  // The kept bytes end with their own 0, which would close the list too early, so it is dropped:
  // of 6 kept bytes 5 are written. A length of 1 is that 0 alone.
  if (row != nullptr && row->kept_length > 1) {
    if (int status = PutBytes(stream, row->kept, row->kept_length - 1)) return status;
    any = true;
  }
  if (row != nullptr && row->aux_chain_id != 0) {
    uint8_t number = 0;
    BmVariant id;
    id.SetInteger(static_cast<int64_t>(row->aux_chain_id));
    if (int status = RowNameNumber(0, kAuxAttr, &number)) return status;
    if (int status = PutByte(stream, number)) return status;
    if (int status = WriteXdbValue(stream, id, false, true)) return status;
    any = true;
  }
  return any ? PutByte(stream, 0) : 0;
}

// Runs the real encoder into a file that only counts, so the size matches what writing would
// produce. It can fail for the encoder's reasons too, such as a full name table.
int XdbStorage::GetRowSize(XmElem* record, const XdbRow* row, uint64_t* size) {
  BmCounterFile counter;
  if (int status = WriteRowFields(&counter, record, row)) return status;
  *size = counter.size;
  return 0;
}

// Steps over one field whose name number has already been read, nested fields included. With a
// sink, the bytes from the value onward are copied, without the number. Inner calls pass no sink
// because the outer copy spans their bytes.
int XdbStorage::CopyUnknownField(XdbByteReader* in, BmBlock* sink) {
  uint64_t start = in->position();
  BmVariant value;
  bool fields = false;
  if (int status = ReadXdbValue(in, &value, &fields, nullptr)) return status;
  while (fields) {
    uint8_t number = 0;
    if (int status = in->ReadByte(&number)) return status;
    if (number == 0) break;
    if (int status = CopyUnknownField(in, nullptr)) return status;
  }
  if (sink == nullptr) return 0;
  return PutBytes(sink, in->at(start), in->position() - start);
}

namespace {

// The child of element that stored field `atom` goes to; null when the
// field is unknown. *created is set for a new child, which the caller
// appends.
XmElem* ChildForField(XmElem* element, uint64_t atom, bool known_atom, const BmVariant& value,
                      bool fields, bool* created) {
  *created = false;
  XmFormElem* form_elem = element->FormElem;
  if (known_atom) {
    // An existing single child is reused and takes the new value. An existing multiple one only
    // supplies its form element, and each stored item becomes a new child.
    XmElem* existing = element->FindChildByName(atom);
    if (existing != nullptr && !existing->FormElem->IsMultiple()) return existing;
    XmFormElem* declared = existing != nullptr ? existing->FormElem : form_elem->ChildByAtom(atom);
    if (declared != nullptr) {
      // A declared single child that the element does not have is not created here: the field
      // counts as unknown.
      if (declared->multiplicity == kFormElemSingle && existing == nullptr) return nullptr;
      *created = true;
      return Instantiate(declared, element, 0);
    }
  }
  if (!form_elem->dynChildren) return nullptr;
  *created = true;
  return NewDynamicElem(element, atom, DynamicTypeFor(value, fields));
}

}  // namespace

// Reads fields up to the closing 0 and puts them into element. A list of no fields has no bytes at
// all, not even that 0, so callers must not call this for an empty row. Only fields of this level
// can reach kept and aux_chain_id; nested calls pass null for both. On an error, the fields
// already read stay in element.
int XdbStorage::ReadRowFields(XdbByteReader* in, XmElem* element, BmBlock* kept,
                              uint64_t* aux_chain_id) {
  uint64_t kept_start = kept != nullptr ? kept->size : 0;
  // While the kind is still undefined, the attribute has not been seen.
  BmVariant ext_id;
  BmVariant ext_size;
  for (;;) {
    uint8_t number = 0;
    if (int status = in->ReadByte(&number)) return status;
    if (number == 0) break;
    FieldName* name = nullptr;
    if (!ResolveFieldName(number, &name)) {
      if (int status = CopyUnknownField(in, nullptr)) return status;
      continue;
    }
    // Without aux_chain_id the name gets no special treatment, and as an attribute it is read over
    // like an unknown field.
    if (aux_chain_id != nullptr && name->kind == kFieldAux) {
      BmVariant id;
      if (int status = ReadAttrValue(in, &id)) return status;
      int64_t chain = 0;
      if (id.GetInt64(&chain) != 0) return 3;
      *aux_chain_id = static_cast<uint64_t>(chain);
      continue;
    }
    bool is_string = element->TypeCode() == kFormElemString;
    if (is_string && name->kind == kFieldExtId) {
      if (int status = ReadAttrValue(in, &ext_id)) return status;
      continue;
    }
    // Before an id has been seen, a field named SIZE is treated like any other.
    if (is_string && ext_id.kind != kKindUndefined && name->kind == kFieldSize) {
      if (int status = ReadAttrValue(in, &ext_size)) return status;
      continue;
    }
    uint64_t field_start = in->position();
    BmVariant value;
    bool fields = false;
    bool attribute = false;
    if (int status = ReadXdbValue(in, &value, &fields, &attribute)) return status;
    // The form reference of an element from another form is informative:
    // the element itself is found by its name.
    if (attribute && name->kind == kFieldForm && !fields) continue;
    uint64_t atom = name->atom;
    bool known_atom = atom != 0;
    if (!known_atom) {
      // A name no member had when it was resolved: looked up again.
      const BmStr text = names.GetName(number);
      known_atom = MemberNameTable().FindAtom(text.Text(), text.length, &atom);
      // The name is added to the member table only when this element accepts undeclared children;
      // otherwise an unknown name leaves that table alone. The atom found is stored in the cache
      // entry for later rows.
      if (!known_atom && element->FormElem->dynChildren) {
        atom = MemberNameTable().Intern(text);
        known_atom = atom != 0;
      }
      if (known_atom) name->atom = atom;
    }
    bool created = false;
    XmElem* child =
        attribute ? nullptr : ChildForField(element, atom, known_atom, value, fields, &created);
    if (child == nullptr) {
      // Unknown: kept as stored, or read over.
      if (fields) {
        // The value itself was read above, so only its nested list is left to pass. This must
        // happen even when nothing is kept, or the next number would be read from inside the
        // field.
        for (;;) {
          uint8_t inner = 0;
          if (int status = in->ReadByte(&inner)) return status;
          if (inner == 0) break;
          if (int status = CopyUnknownField(in, nullptr)) return status;
        }
      }
      if (kept != nullptr) {
        // field_start lies after the name number, so the number is put back first and the rest
        // copied as stored.
        if (int status = PutByte(kept, number)) return status;
        if (int status = PutBytes(kept, in->at(field_start), in->position() - field_start))
          return status;
      }
      continue;
    }
    if (created) {
      if (int status = element->AppendChild(child)) return status;
    }
    // A record has no value of its own, only children.
    if (child->TypeCode() != kFormElemRecord)
      (void)child->SetValue(value);  // a refused value is left
    if (fields) {
      // For a string held outside the record, this call reads its id and size attributes, after
      // the null value has been set.
      if (int status = ReadRowFields(in, child, nullptr, nullptr)) return status;
    }
  }
  int64_t id = 0;
  int64_t size = 0;
  // Both attributes are needed and both must be nonzero; otherwise the string keeps the value it
  // was given.
  if (ext_id.kind != kKindUndefined && ext_size.kind != kKindUndefined &&
      ext_id.GetInt64(&id) == 0) {
    if (int status = ext_size.ToInt64(&size)) return status;
    auto* string = dynamic_cast<XmString*>(element);
    if (id != 0 && size != 0 && string != nullptr) {
      // A string that already refers to a large field is refused rather than having its reference
      // replaced.
      if (string->LargeFieldId != 0) return 3;
      string->LargeFieldId = static_cast<uint64_t>(id);
      string->ValueSize = static_cast<uint64_t>(size);
    }
  }
  // Ends the kept bytes only if this call added some; a row with nothing to keep leaves the block
  // as it was.
  if (kept != nullptr && kept->size != kept_start) return PutByte(kept, 0);
  return 0;
}

// Output is a list of the names used, each as number, text and 0, then a 0, then the row. A row
// using numbers 3 and 7 starts with 3, its name, 0, 7, its name, 0, 0. An element without fields
// gives the single byte 0. Only numbers that occur are listed, nested ones included.
int XdbStorage::WriteLoggedRow(XmElem* element, BmBlock* out) {
  BmBlock row;
  if (int status = WriteRowFields(&row, element, nullptr)) return status;
  if (row.status != 0) return row.status;
  bool used[kMaxNameNumber + 1] = {};
  if (row.size != 0) {
    XdbByteReader in(row.data, row.size);
    int status = WalkRowNames(
        &in, [&](uint64_t at) { used[row.data[at]] = true; }, 0);
    if (status == 0 && in.left() != 0) status = 13;
    if (status != 0) return status;
  }
  for (uint64_t number = 1; number <= kMaxNameNumber; ++number) {
    if (!used[number]) continue;
    const BmStr name = names.GetName(number);
    if (int status = PutByte(out, static_cast<uint8_t>(number))) return status;
    if (int status = PutBytes(out, name.data, name.length)) return status;
    if (int status = PutByte(out, 0)) return status;
  }
  if (int status = PutByte(out, 0)) return status;
  if (int status = PutBytes(out, row.data, row.size)) return status;
  return out->status;
}

// Maps each logged number to the one this storage uses for the same name, rewrites the row with
// these, and reads it as usual. Names new to this storage's table are added to it.
int XdbStorage::ReadLoggedRow(const uint8_t* bytes, uint64_t length, XmElem* element) {
  uint8_t numbers[kMaxNameNumber + 1] = {};  // logged number -> this table's
  uint64_t at = 0;
  for (;;) {
    if (at >= length) return 13;
    const uint8_t logged = bytes[at++];
    if (logged == 0) break;
    const auto* name = static_cast<const uint8_t*>(memchr(bytes + at, 0, length - at));
    // A name must have its closing 0 and at least one character.
    if (name == nullptr || name == bytes + at) return 13;
    const std::string text(reinterpret_cast<const char*>(bytes + at),
                           static_cast<size_t>(name - (bytes + at)));
    at = static_cast<uint64_t>(name - bytes) + 1;
    if (int status = RowNameNumber(0, text.c_str(), &numbers[logged])) return status;
  }
  if (at == length) return 0;  // an element without fields
  // The numbers are replaced in place, so the row is copied and the caller's bytes stay unchanged.
  std::vector<uint8_t> row(bytes + at, bytes + length);
  bool unnamed = false;
  XdbByteReader walk(row.data(), row.size());
  int status = WalkRowNames(
      &walk,
      [&](uint64_t position) {
        // A number missing from the list would become 0 and look like the end of a field list.
        // Changing the byte does not disturb the walk, which has already read it. If logged 2 maps
        // to 9, each name byte 2 becomes 9.
        if (numbers[row[position]] == 0) unnamed = true;
        row[position] = numbers[row[position]];
      },
      0);
  // The whole row has been walked before element is touched, so a row that fails here leaves the
  // element unchanged.
  if (status == 0 && (unnamed || walk.left() != 0)) status = 13;
  if (status != 0) return status;
  XdbByteReader in(row.data(), row.size());
  return ReadRowFields(&in, element, nullptr, nullptr);
}
