// Writing element XML (format in elem_xml.h).
#include <cstring>

#include "base/bm_block.h"
#include "base/charset.h"
#include "base/name_atom_table.h"
#include "block_put.h"
#include "elements/elem_keys.h"
#include "elements/elem_xml.h"
#include "elements/element_settings.h"
#include "elements/xm_doc_face.h"
#include "elements/xm_elem.h"
#include "elements/xm_string.h"
#include "elements/xml_char_rule.h"
#include "forms/form_definition_guard.h"
#include "forms/xm_form_elem.h"
#include "util/xml_writer.h"

SortedStrSet::~SortedStrSet() {
  for (BmStr* text : items_) delete text;
}

bool SortedStrSet::Find(const BmStr& text, uint64_t* position) const {
  uint64_t low = 0;
  uint64_t high = items_.count;
  while (low < high) {
    const uint64_t mid = low + (high - low) / 2;
    if (strcmp(items_.data[mid]->Text(), text.Text()) < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  if (position != nullptr) *position = low;
  return low < items_.count && strcmp(items_.data[low]->Text(), text.Text()) == 0;
}

int SortedStrSet::Add(const BmStr& text) {
  uint64_t position = 0;
  if (Find(text, &position)) return 0;
  auto* copy = new (std::nothrow) BmStr(text);
  if (copy == nullptr) return 5;
  if (int status = items_.InsertAt(position, copy)) {
    delete copy;
    return status;
  }
  return 0;
}

namespace {

// ` name="escaped value"`.
void PutAttr(BmBlock* out, const char* name, const BmStr& value) {
  BmStr safe;
  PutText(out, " ");
  PutText(out, name);
  PutText(out, "=\"");
  PutStr(out, XmlEscapeAttrValue(XmlSafeText(value, name, &safe).Text()));
  PutText(out, "\"");
}

// A name the writer cannot write as written fails the output (3) instead
// of changing its markup: names made since are checked where they are
// made, but forms and stored data may hold older ones.
bool Writable(BmBlock* out, const BmStr& name) {
  if (IsValidElemName(name)) return true;
  if (out->status == 0) out->status = RaiseInvalidElemName();
  return false;
}

// The prefix of a name with ':' into the collector.
void CollectPrefix(const BmStr& name, XmlPrefixCollector* prefixes) {
  const char* colon = static_cast<const char*>(memchr(name.data, ':', name.length));
  if (colon == nullptr) return;
  BmStr prefix;
  if (prefix.AssignBytes(name.data, static_cast<uint64_t>(colon - name.Text())) != 0) return;
  (void)prefixes->Prefixes.Add(prefix);  // a prefix lost to memory only loses its declaration
}

const char* DynamicTypeName(int32_t type) {
  switch (type) {
    case kFormElemInteger:
      return "integer";
    case kFormElemReal:
      return "real";
    case kFormElemBool:
      return "bool";
    case kFormElemDate:
      return "date";
    default:
      return nullptr;
  }
}

bool HasDynAttr(const XmFormElem* form_elem, uint64_t atom) {
  for (const FormAttr* attr : form_elem->dynAttrs) {
    if (attr->name == atom) return true;
  }
  return false;
}

void PutDynamicAttrs(BmBlock* out, const XmFormElem* form_elem, const XmlWriteOptions& options,
                     XmlPrefixCollector* prefixes) {
  for (const FormAttr* attr : form_elem->dynAttrs) {
    BmStr name = MemberNameTable().GetName(attr->name);
    if (!Writable(out, name)) continue;
    if (options.NamespacePrefixes) CollectPrefix(name, prefixes);
    const BmStr* value = &attr->value;
    BmStr converted;
    if (options.CodePage != 0 && options.CodePage != ProcessCodePage) {
      EncodeCharsetStr(&converted, options.CodePage, attr->value);
      value = &converted;
    }
    PutAttr(out, name.Text(), *value);
  }
  static const uint64_t type_atom = MemberNameTable().InternText("TYPE");
  const char* type = DynamicTypeName(form_elem->type);
  if (type != nullptr && !HasDynAttr(form_elem, type_atom)) {
    PutAttr(out, "TYPE", BmStr::FromText(type));
  }
}

// The form reference a child carries: none for the parent form's own
// children, free-form children and the items of a recursive array.
bool ChildNeedsFormRef(const XmFormElem* parent_form, const XmFormElem* child_form) {
  if (parent_form->dynChildren || child_form->parent == parent_form) return false;
  if (child_form->IsMultiple() && child_form->parent != nullptr && child_form->parent->recursive) {
    return false;
  }
  for (const XmFormElem* own : parent_form->children) {
    if (own == child_form) return false;
  }
  return true;
}

// The value text (or the large field's mark) of a string with a large field.
enum class ExtMark { kNone, kExternal, kInline };

ExtMark WriteLargeValue(XmString* str, XmDocFace* doc, const XmlWriteOptions& options,
                        BmBlock* value) {
  if (doc != nullptr && options.InlineExtObjects) {
    str->WriteValueText(value, options);
    return ExtMark::kInline;
  }
  if (doc != nullptr) return ExtMark::kExternal;
  if (str->Value.length > 0) str->WriteValueText(value, options);
  return ExtMark::kNone;
}

// Element trees are one thread's, but the form definitions they are made
// from are shared: the writers hold the definition lock shared over a whole
// walk (code run inside steps out of it, form_definition_guard.h).
void WriteChildrenLocked(XmElem* self, BmBlock* out, XmDocFace* doc, const XmlWriteOptions& options,
                         XmlPrefixCollector* prefixes, uint32_t depth);

// The writer proper, with the definition lock of self's form held shared.
// depth counts the levels below the written element; a tree deeper than the
// readers accept fails the output (its text could not be read back).
void WriteLocked(XmElem* self, BmBlock* out, XmDocFace* doc, const XmlWriteOptions& options,
                 XmlPrefixCollector* prefixes, uint32_t depth) {
  if (depth > kMaxElemXmlDepth) {
    if (out->status == 0) out->status = RaiseElemDepthError();
    return;
  }
  XmFormElem* f = self->FormElem;
  if (f->temp) return;
  if (!f->exportIgnoreExistReq && self->Parent != nullptr && !EvalExistReq(self->Parent, f)) {
    return;
  }
  if (f->type == kFormElemForm) {
    ++prefixes->Nesting;
    // By position: code run on the way may change the list.
    for (uint64_t i = 0; i < self->Children.count; ++i) {
      WriteLocked(self->Children.data[i], out, doc, options, prefixes, depth);
    }
    --prefixes->Nesting;
    return;
  }
  // The stored value is written.
  if (f->expr && f->exprOnDemand) (void)self->RefreshOnDemandValue();
  BmBlock value;
  ExtMark mark = ExtMark::kNone;
  auto* str = self->TypeCode() == kFormElemString ? static_cast<XmString*>(self) : nullptr;
  if (str != nullptr && str->LargeFieldId != 0) {
    mark = WriteLargeValue(str, doc, options, &value);
  } else {
    self->WriteValueText(&value, options);
  }
  BmBlock children;
  WriteChildrenLocked(self, &children, doc, options, prefixes, depth);
  // A failure below stays with the output even when this element is left
  // out for being empty.
  if (children.status != 0 && out->status == 0) out->status = children.status;
  BmBlock data_attrs;
  if (XmlDataAttributes) self->WriteDataAttributes(&data_attrs);
  const BmStr form_url = options.FormUrl.ToText();
  if (mark == ExtMark::kNone && !options.KeepEmpty && (doc == nullptr || !doc->WriteAllNodes) &&
      value.size == 0 && children.size == 0 && data_attrs.size == 0 && !f->IsMultiple() &&
      !f->dynamic && form_url.length == 0 && options.Level != 0) {
    return;
  }
  const BmStr name = self->Name();
  if (name.length != 0 && !Writable(out, name)) return;
  if (options.NamespacePrefixes) CollectPrefix(name, prefixes);
  WriteXmlIndent(out, options.Level, options);
  PutText(out, "<");
  PutStr(out, name);
  if (form_url.length > 0) PutAttr(out, "QARSO-FORM", form_url);
  if (options.MarkReadOnly && doc != nullptr && doc->NoWriteAccess && doc->TopElem() == self) {
    PutText(out, " READ-ONLY=\"1\"");
  }
  if (options.MarkModified && self->Modified) PutText(out, " x-m=\"1\"");
  if (mark == ExtMark::kExternal) {
    PutAttr(out, "EXT-OBJECT-ID", FormatXmlInteger(str->LargeFieldId, 0));
    PutText(out, " SIZE=\"");
    out->WriteDecimal(str->ValueSize);
    PutText(out, "\"");
  } else if (mark == ExtMark::kInline) {
    PutAttr(out, "INLINE-EXT-OBJECT-ID", FormatXmlInteger(str->LargeFieldId, 0));
  }
  if (f->dynamic) PutDynamicAttrs(out, f, options, prefixes);
  PutBlock(out, data_attrs);
  if (options.NamespacePrefixes && prefixes->Nesting == 0) {
    // Declared also on an empty element: a prefixed name needs its
    // declaration to be namespace-well-formed.
    const SortedStrSet& set = prefixes->Prefixes;
    for (uint64_t i = 0; i < set.Count(); ++i) {
      PutText(out, " xmlns:");
      PutStr(out, set.At(i));
      PutText(out, "=\"");
      PutText(out, kXmlNamespaceBase);
      PutStr(out, XmlEscapeAttrValue(set.At(i).Text()));
      PutText(out, "\"");
    }
  }
  if (value.size == 0 && children.size == 0) {
    PutText(out, "/>");
  } else {
    PutText(out, ">");
    PutBlock(out, value);
    if (children.size > 0) {
      if (options.Indent) PutText(out, "\r\n");
      PutBlock(out, children);
      WriteXmlIndent(out, options.Level, options);
    }
    PutText(out, "</");
    PutStr(out, name);
    PutText(out, ">");
  }
  if (options.Indent) PutText(out, "\r\n");
}

void WriteChildrenLocked(XmElem* self, BmBlock* out, XmDocFace* doc, const XmlWriteOptions& options,
                         XmlPrefixCollector* prefixes, uint32_t depth) {
  XmlWriteOptions child_options(options);
  ++child_options.Level;
  ++prefixes->Nesting;
  for (uint64_t i = 0; i < self->Children.count; ++i) {
    XmElem* child = self->Children.data[i];
    const XmFormElem* child_form = child->FormElem;
    if (child_form->attrElem) continue;
    if (options.ExcludeClientHidden && child_form->excludeFromClientXQueryResults) continue;
    if (!ChildNeedsFormRef(self->FormElem, child_form)) {
      child_options.FormUrl.Clear();
      WriteLocked(child, out, doc, child_options, prefixes, depth + 1);
      continue;
    }
    // A child taken from another form reads that form's definition.
    FormReadGuard guard(child->FormElem);
    child_options.FormUrl = GetEnclosingFormUrl(child->FormElem);
    WriteLocked(child, out, doc, child_options, prefixes, depth + 1);
  }
  --prefixes->Nesting;
}

}  // namespace

void XmElem::WriteXml(BmBlock* out, XmDocFace* doc, const XmlWriteOptions& options,
                      XmlPrefixCollector* prefixes) {
  FormReadGuard guard(FormElem);
  WriteLocked(this, out, doc, options, prefixes, 0);
}

void XmElem::WriteChildrenXml(BmBlock* out, XmDocFace* doc, const XmlWriteOptions& options,
                              XmlPrefixCollector* prefixes) {
  FormReadGuard guard(FormElem);
  WriteChildrenLocked(this, out, doc, options, prefixes, 0);
}

void XmElem::WriteDataAttributes(BmBlock* out) {
  for (uint64_t i = 0; i < Children.count; ++i) {
    XmElem* child = Children.data[i];
    if (!child->FormElem->attrElem) continue;
    BmVariant value;
    BmStr text;
    if (child->GetValue(&value) == 0) text = value.ToStr();
    ReleaseValueObject(value);
    const BmStr name = child->Name();
    if (!Writable(out, name)) continue;
    PutAttr(out, name.Text(), text);
  }
}
