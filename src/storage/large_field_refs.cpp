#include "storage/large_field_refs.h"

#include <unordered_map>
#include <vector>

#include "elements/elem_tree_ops.h"
#include "elements/xm_elem.h"
#include "elements/xm_string.h"
#include "forms/xm_form_elem.h"

namespace {

XmString* ExtDataString(XmElem* element) {
  if (element->TypeCode() != kFormElemString || !element->FormElem->settings.str.extData) {
    return nullptr;
  }
  return dynamic_cast<XmString*>(element);
}

int AssignExtData(XmElem* target, XmString* source) {
  XmString* shared = ExtDataString(target);
  // A value changed since its field was stored is newer than the field.
  if (shared != nullptr && source->LargeFieldId != 0 && !source->LargeValueChanged) {
    shared->LargeFieldId = source->LargeFieldId;
    shared->ValueSize = source->ValueSize;
    shared->Value = source->Value;
    shared->LargeValueChanged = 0;
    shared->Modified = source->Modified;
    return 0;
  }
  BmVariant value;
  if (int status = source->GetValue(&value)) return status;
  (void)target->SetValue(value);  // a refused value leaves the target as it was
  target->Modified = source->Modified;
  return 0;
}

// The EXT-DATA strings of source assigned to their counterparts in target,
// which AssignElemTree has filled from source otherwise: children pair by
// name and position among the children of that name, as the assignment
// made them.
int AssignExtDataOfTree(XmElem* target, XmElem* source) {
  if (XmString* string = ExtDataString(source)) return AssignExtData(target, string);
  if (source->Children.count == 0 || target->Children.count == 0) return 0;
  std::unordered_map<uint64_t, std::vector<XmElem*>> by_name;
  for (XmElem* child : target->Children) by_name[child->FormElem->name].push_back(child);
  std::unordered_map<uint64_t, uint64_t> seen;
  for (XmElem* child : source->Children) {
    const uint64_t name = child->FormElem->name;
    const uint64_t position = seen[name]++;
    auto found = by_name.find(name);
    if (found == by_name.end() || position >= found->second.size()) continue;
    if (int status = AssignExtDataOfTree(found->second[position], child)) return status;
  }
  return 0;
}

}  // namespace

int AssignKeepingLargeFieldRefs(XmElem* target, XmElem* source) {
  AssignElemOptions options;
  options.SkipExtData = 1;  // no value is fetched only to be copied
  if (int status = AssignElemTree(target, source, options)) return status;
  return AssignExtDataOfTree(target, source);
}

void ForgetLargeFieldRefs(XmElem* element) {
  if (XmString* string = ExtDataString(element)) {
    string->LargeFieldId = 0;
    string->LargeValueChanged = 0;
  }
  for (XmElem* child : element->Children) ForgetLargeFieldRefs(child);
}
