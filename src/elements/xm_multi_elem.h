// XmMultiElemObject: the script view of all instances of one MULTIPLE form
// element under one parent element ("items" read on a record).
//
// The view holds a reference on the parent and one on the form element (a
// script may take it out of its form while the view lives). It copies
// nothing: every operation reads the parent's current children, so
// instances added or removed elsewhere are seen at the next call. Changes go
// through the parent's CheckWritable (adding too: a locked document does not
// change through a view). One thread at a time, as element trees.
#pragma once

#include <cstdint>

#include "base/bm_object.h"
#include "base/member_handler_table.h"

class XmElem;
class XmFormElem;

// Filled by RegisterXmMultiElemMembers at start-up; read without a lock.
extern MemberHandlerTable XmMultiElemGetterTable;
extern MemberHandlerTable XmMultiElemMethodTable;
void RegisterXmMultiElemMembers();

class XmMultiElemObject : public BmObject {
 public:
  XmElem* Parent;        // one reference
  XmFormElem* FormElem;  // counted

  // Count 1; takes a reference of its own on parent.
  XmMultiElemObject(XmElem* parent, XmFormElem* form_elem);

  BmStr GetClassName() const override;
  // CheckWritable on Parent; the value must be an object; AssignFromObject.
  [[nodiscard]] int SetValue(const BmVariant& value) override;
  [[nodiscard]] int GetProperty(uint64_t atom, BmVariant* out) override;
  [[nodiscard]] int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                               const JsSourcePos& position, BmVariant* result) override;
  bool IsArray() override;
  // The next instance from position on, with one reference; 4 past the last.
  [[nodiscard]] int GetNext(uint64_t position, BmVariant* out, uint64_t* next) override;

  // Replaces the instances by one per item of source (each assigned with
  // SetValue, whose refusal leaves the instance empty). The enumerator's
  // failure is returned before anything is removed.
  [[nodiscard]] int AssignFromObject(BmObject* source);
  // Removes every instance, queuing large fields for deletion.
  void RemoveInstances();
  // A new instance (Modified), inserted at position (count: appended).
  [[nodiscard]] int AddInstance(uint64_t position, XmElem** out);
  bool IsInstance(const XmElem* child) const;
  uint64_t InstanceCount() const;

 protected:
  ~XmMultiElemObject() override;
};
