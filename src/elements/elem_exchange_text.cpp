// Element exchange text (format in elem_exchange_text.h).
#include "elements/elem_exchange_text.h"

#include <cstring>

#include "base/bm_block.h"
#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/ref.h"
#include "block_put.h"
#include "elements/elem_dynamic.h"
#include "elements/elem_factory.h"
#include "elements/elem_xml.h"
#include "elements/element_settings.h"
#include "elements/xm_elem.h"
#include "forms/form_registry.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "util/xm_tag_reader.h"
#include "util/xml_writer.h"

namespace {

// The value is escaped so that a quote in a form URL or path cannot end the attribute early.
void PutExchangeAttr(BmBlock* out, const char* name, const BmStr& value) {
  PutText(out, " ");
  PutText(out, name);
  PutText(out, "=\"");
  PutStr(out, XmlEscapeAttrValue(value.Text()));
  PutText(out, "\"");
}

// Writes the children only, between tags that tell the reader which form element to instantiate.
// For two rows of the same form element, the first tag carries the form URL and path and the
// second just the QARSO-PREV-FORM-ELEM mark, so entries depend on their order and cannot be
// rearranged in the text.
void WriteFormEntry(BmBlock* out, XmElem* element, bool same_as_previous,
                    const XmlWriteOptions& options) {
  const BmStr name = element->Name();
  PutText(out, "<");
  PutStr(out, name);
  if (same_as_previous) {
    PutText(out, " QARSO-PREV-FORM-ELEM=\"1\"");
  } else {
    XmForm* form = element->FormElem->GetForm();
    PutExchangeAttr(out, "QARSO-FORM", form != nullptr ? form->url.ToText() : BmStr());
    PutExchangeAttr(out, "QARSO-FORM-ELEM", element->FormElem->GetPath());
  }
  PutText(out, ">");
  XmlPrefixCollector prefixes;
  element->WriteChildrenXml(out, nullptr, options, &prefixes);
  PutText(out, "</");
  PutStr(out, name);
  PutText(out, ">\r\n");
}

// Reads one entry along one of two roads: a tag that names a form element is instantiated from it
// and read by the form's rules, any other tag becomes a free-form string element under its own
// name.
int ReadEntry(XmTagReader* reader, Ref<XmFormElem>* previous, Ref<XmElem>* out) {
  Ref<XmFormElem> form_elem;
  if (int status = FindEntryFormElem(reader, nullptr, previous, &form_elem)) return status;
  if (form_elem) {
    *out = Ref<XmElem>::Adopt(Instantiate(form_elem.get(), nullptr, 1));
    if (!*out) return 5;
    return ReadElemXml(out->get(), reader, DocLoadOptions());
  }
  // A free-form entry ends the run of form entries, matching ExportElemsToText, which forgets its
  // previous form element at the same point. A QARSO-PREV-FORM-ELEM mark straight after it
  // therefore fails with 3.
  previous->Reset();
  uint64_t atom = 0;
  if (int status = InternDataElemName(reader->TagName, strlen(reader->TagName), &atom)) {
    return status;
  }
  *out = Ref<XmElem>::Adopt(NewDynamicElem(nullptr, atom, kFormElemString));
  if (!*out) return 5;
  return (*out)->ReadDynamicXml(reader, true, false);
}

}  // namespace

int FindEntryFormElem(XmTagReader* reader, bool (*allowed)(const BmUrl&),
                      Ref<XmFormElem>* previous, Ref<XmFormElem>* out) {
  out->Reset();
  // Tested first, so the mark wins over a QARSO-FORM on the same tag. A value other than "1" is
  // ignored and the tag is examined as if the mark were absent.
  XmTagAttr* prev = reader->FindAttr("QARSO-PREV-FORM-ELEM");
  if (prev != nullptr && strcmp(prev->value.Text(), "1") == 0) {
    if (!*previous) return 3;
    *out = *previous;
    return 0;
  }
  XmTagAttr* form_attr = reader->FindAttr("QARSO-FORM");
  if (form_attr == nullptr) return 0;
  BmUrl url;
  if (int status = url.Parse(form_attr->value.Text(), BmUrl::Empty())) return status;
  // The URL has to be judged before FetchForm, so that a refused one is not loaded.
  if (allowed != nullptr && !allowed(url)) return RaiseError("Invalid url scheme");
  Ref<XmForm> form;
  if (int status = FetchForm(url, nullptr, &form)) return status;
  XmTagAttr* path = reader->FindAttr("QARSO-FORM-ELEM");
  if (path == nullptr) return 3;
  XmFormElem* found =
      FindFormElemByPath(form.get(), std::string_view(path->value.Text(), path->value.length));
  // previous changes only after the path was found; on every earlier return it keeps the entry
  // remembered before.
  if (found == nullptr) return 3;
  *out = Ref<XmFormElem>::Share(found);
  *previous = *out;
  return 0;
}

int ExportElemsToText(BmObject* array, BmBlock* out) {
  XmlWriteOptions options;
  options.Indent = XmlExportTabs;
  const XmFormElem* previous = nullptr;
  uint64_t position = 0;
  for (;;) {
    BmVariant value;
    uint64_t next = 0;
    if (array->GetNext(position, &value, &next) != 0) break;
    position = next;
    BmObject* object = value.kind == kKindObject ? value.object : nullptr;
    // The class name is what makes the cast below valid; objects of other classes are written as
    // text.
    if (object == nullptr || strcmp(object->GetClassName().Text(), "XmElem") != 0) {
      // Escaped: markup in a text item would read back as entries.
      XmlEscapeTextToBlock(value.ToStr(), out, true);
      PutText(out, "\r\n");
    } else {
      auto* element = static_cast<XmElem*>(object);
      if (element->FormElem->dynamic) {
        XmlPrefixCollector prefixes;
        element->WriteXml(out, nullptr, options, &prefixes);
        // Keeps writer and reader in step. For elements A, A, free-form, A of one form element the
        // entries are full, mark, element XML, full. A text item leaves previous alone, since the
        // reader skips text without forgetting the form element.
        previous = nullptr;
      } else {
        WriteFormEntry(out, element, element->FormElem == previous, options);
        previous = element->FormElem;
      }
    }
    ReleaseValueObject(value);
  }
  return 0;
}

int LoadElemsFromText(TFile* stream, TArray<XmElem*>* out) {
  (void)out->SetCount(0);  // shrinking cannot fail
  auto reader = Ref<XmTagReader>::Adopt(new XmTagReader());
  // Text between entries then arrives as tokens of its own, which the loop below steps over
  // together with closing tags.
  reader->ReportText = true;
  if (int status = reader->LoadText(stream, BmUrl::Empty())) return status;
  Ref<XmFormElem> previous;
  int status = reader->NextToken();
  while (status == 0 && !IsElemXmlEnd(*reader.get())) {
    if (!reader->IsTag() || reader->TagName[0] == '/') {
      status = reader->NextToken();
      continue;
    }
    Ref<XmElem> element;
    if ((status = ReadEntry(reader.get(), &previous, &element)) != 0) return status;
    // If Append fails, the Ref still owns the element and releases it on return. After success it
    // must be detached, or the array would be left with a released element.
    if ((status = out->Append(element.get())) != 0) return status;
    (void)element.Detach();  // the array holds the reference now
  }
  // Status 7 is the end of the text, the normal way out of the loop.
  return status == 7 ? 0 : status;
}
