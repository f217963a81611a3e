// The form element's factory: elements made from form elements.
//
// These are the operations XmFormElem::CreateElem and
// XmFormElem::Instantiate of the document model; they live with the element
// classes because the forms folder cannot see them.
#pragma once

#include <cstdint>

class XmElem;
class XmFormElem;

// A new element of the class that the form element's type code names, with
// one reference for the caller and not yet in the parent's Children; null
// for a type code without a class (METHOD, restriction, UI item) and when
// memory runs out. AUTO-ID numbers and then the DEFAULT text are applied;
// Modified ends as modified.
XmElem* CreateElem(XmFormElem* form_elem, XmElem* parent, uint8_t modified);

// As CreateElem, with every child form element that is not SAMPLE, METHOD
// or MULTIPLE instantiated and appended in form order.
XmElem* Instantiate(XmFormElem* form_elem, XmElem* parent, uint8_t modified);

// The item form element of an array element: the form element's only child
// when it is MULTIPLE, else for the nested copy of a recursive array the
// item it refers to; null for anything else (dynamic form elements too).
XmFormElem* ArrayItemFormOf(const XmFormElem* form_elem);
