// The element tags of form files that make or bind elements. Each works on
// the reader's current tag and leaves the reader on the token after what it
// read; form is the form being loaded.
#pragma once

#include <cstdint>

class XmForm;
class XmFormElem;
class XmTagReader;

// A new element from the current tag, filled from its attributes and
// children, with one reference for the caller, who appends it. 4 when no
// element is made (AUTO-DOC, or FORM-ELEM-EXIST-REQ false: the element is
// skipped); the failure otherwise (nothing is handed out).
[[nodiscard]] int CreateFormElemFromTag(XmTagReader* reader, XmForm* form, XmFormElem* parent,
                                        XmFormElem** out);
// TYPE="ref": a record with an "id" key child over FOREIGN-ARRAY.
[[nodiscard]] int CreateRefElem(XmTagReader* reader, XmForm* form, XmFormElem* parent,
                                uint64_t name, XmFormElem** out);
// A sample use: a deep copy of the sample named by TYPE or "Sample".
[[nodiscard]] int CreateSampleElem(XmTagReader* reader, XmForm* form, XmFormElem* parent,
                                   uint64_t name, XmFormElem** out);
// USE: adds the form named by FORM to the used forms; 3 without FORM.
[[nodiscard]] int ParseUseTag(XmTagReader* reader, XmForm* form);
// SHARE: a document bound to a form.
[[nodiscard]] int ParseShareTag(XmTagReader* reader, XmForm* form);
// AUTO-DOC: registers a document URL's form; 3 without both URLs.
[[nodiscard]] int ParseAutoDocTag(XmTagReader* reader, XmForm* form);
