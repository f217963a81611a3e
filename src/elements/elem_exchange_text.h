// Element exchange text: elements passed between documents, requests and
// stores as one text (the script functions ExportElemsToStr and
// LoadElemsFromStr).
//
// Format: entries with nothing around them (no declaration, no root):
//   - an element of a form: "<name" + ` QARSO-FORM="form URL"
//     QARSO-FORM-ELEM="dotted path from the form root"` (or, for the same
//     form element as the previous such entry, ` QARSO-PREV-FORM-ELEM="1"`)
//     + ">" + its children as element XML + "</name>" CR LF; the element's
//     own value is not written;
//   - a free-form element: its element XML, no line break; the next form
//     entry carries the full attributes again;
//   - any other value: its text, escaped as XML text, and CR LF, which
//     the reader skips.
// Attribute values are escaped. Output is indented by XML-EXPORT-TABS.
#pragma once

#include "base/ref.h"
#include "base/t_array.h"

class BmBlock;
class BmObject;
class BmUrl;
class TFile;
class XmElem;
class XmFormElem;
class XmTagReader;

// Each value of the script array (its GetNext walk) as an entry. Write
// failures stay in the block's status; answers 0.
[[nodiscard]] int ExportElemsToText(BmObject* array, BmBlock* out);

// The elements of the text, each with one reference in *out (emptied
// first). 3 for QARSO-PREV-FORM-ELEM="1" without a previous form entry, a
// QARSO-FORM without QARSO-FORM-ELEM and a path the form lacks; the
// status of the URL, the form's load or the element reader otherwise. The
// elements read before a failure stay in *out; the caller releases them.
[[nodiscard]] int LoadElemsFromText(TFile* stream, TArray<XmElem*>* out);

// The form element an entry's tag names: QARSO-FORM and QARSO-FORM-ELEM,
// or QARSO-PREV-FORM-ELEM="1" for the previous one found (*previous, which
// this sets); empty (0) for a tag with neither. allowed, when set, refuses
// the form URLs it rejects ("Invalid url scheme"). 3 as above. The
// element's reference holds its form, also after a reload drops it.
[[nodiscard]] int FindEntryFormElem(XmTagReader* reader, bool (*allowed)(const BmUrl&),
                                    Ref<XmFormElem>* previous, Ref<XmFormElem>* out);
