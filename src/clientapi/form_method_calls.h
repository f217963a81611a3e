// Running a form METHOD's code on an element: the three direct calls and
// the shared steps of every run (the document's expression updates held
// off while the code runs, the one recomputation after a successful direct
// call).
//
// CallMethodCode serves callers outside the element model (server method
// calls, the write-access event): a fresh Global child environment, the
// arguments bound to every PARAM (missing ones undefined) and "Request".
// CallElemMethodCode and CallElemMethodCodeInClassScope are the element
// model's own fallbacks (elem_script_hooks.h): a missing argument leaves
// its name to the outer scopes. All run on the calling thread and lock
// nothing. A status 15 (no such member) of the code comes back as 3.
#pragma once

#include "base/bm_variant.h"

class BmObject;
class JsEnvironment;
class XmDocFace;
class XmElem;
class XmFormElem;

// element and request may be null; request is bound as "Request" (one
// more reference while the run lasts).
[[nodiscard]] int CallMethodCode(XmElem* element, XmFormElem* method, VariantArray* args,
                                 BmObject* request, BmVariant* result);
// caller may be null; its ActiveThread is shared when it has one.
[[nodiscard]] int CallElemMethodCode(XmElem* element, XmFormElem* method, VariantArray* args,
                                     JsEnvironment* caller, BmVariant* result);
// The code sees the caller's variables and `this`; element is one more
// scope object.
[[nodiscard]] int CallElemMethodCodeInClassScope(XmElem* element, XmFormElem* method,
                                                 VariantArray* args, JsEnvironment* caller,
                                                 BmVariant* result);

// Binds ActiveThread in env: a copy of the caller's variable when caller
// has one, none when the caller lacks it, a new thread object for the
// calling thread without a caller.
[[nodiscard]] int BindRunActiveThread(JsEnvironment* caller, JsEnvironment* env);

// The document of element (null for a free element or none), with its
// expression updates switched off until Restore.
class DocExprUpdatesOff {
 public:
  explicit DocExprUpdatesOff(XmElem* element);
  ~DocExprUpdatesOff() { Restore(); }
  DocExprUpdatesOff(const DocExprUpdatesOff&) = delete;
  DocExprUpdatesOff& operator=(const DocExprUpdatesOff&) = delete;
  void Restore();
  XmDocFace* doc() const { return doc_; }

 private:
  XmDocFace* doc_ = nullptr;
  uint8_t saved_ = 0;
  bool restored_ = false;
};
