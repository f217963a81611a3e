// Elements, documents and forms in the value XML.
#include "clientapi/elem_value_xml.h"

#include <cstring>
#include <string>

#include "base/bm_block.h"
#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "documents/doc_xml_reading.h"
#include "documents/xm_doc.h"
#include "elements/elem_dynamic.h"
#include "elements/elem_factory.h"
#include "elements/elem_xml.h"
#include "elements/xm_elem.h"
#include "forms/form_registry.h"
#include "forms/form_settings.h"
#include "forms/form_source_hooks.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "script/js_value_xml.h"
#include "util/xm_tag_reader.h"
#include "util/xml_writer.h"

namespace {

XmlWriteOptions ValueWriteOptions() {
  XmlWriteOptions options;
  options.Indent = XmlExportTabs;
  return options;
}

// A record or an element with children under its form's reference.
void WriteFormedElem(BmBlock* out, XmElem* elem) {
  XmFormElem* form_elem = elem->FormElem;
  const BmStr name = form_elem->GetName();
  AppendValueXmlText(out, "<");
  AppendValueXmlStr(out, name);
  if (XmForm* form = form_elem->GetForm()) {
    AppendValueXmlText(out, " QARSO-FORM=\"");
    AppendValueXmlStr(out, form->url.ToText());
    AppendValueXmlText(out, "\" QARSO-FORM-ELEM=\"");
    AppendValueXmlStr(out, form_elem->GetPath());
    AppendValueXmlText(out, "\"");
  }
  AppendValueXmlText(out, ">");
  XmlPrefixCollector prefixes;
  elem->WriteChildrenXml(out, nullptr, XmlWriteOptions(), &prefixes);
  AppendValueXmlText(out, "</");
  AppendValueXmlStr(out, name);
  AppendValueXmlText(out, ">\r\n");
}

int WriteElemValue(BmBlock* out, const ValueXmlTag& tag, BmObject* object) {
  auto* elem = static_cast<XmElem*>(object);
  XmFormElem* form_elem = elem->FormElem;
  // The record test matters for empty records: a childless number element is written as its plain
  // value, while a childless record must go on to WriteFormedElem to keep its form reference.
  if (form_elem->type != kFormElemRecord && elem->Children.count == 0) {
    BmVariant value;
    if (int status = elem->GetValue(&value)) return status;
    int status = WriteScalarValueXml(out, tag, value);
    // The object a value may carry is released after writing, whether or not the writing
    // succeeded.
    ReleaseValueObject(value);
    return status;
  }
  // A dynamic element is written whole by its own WriteXml, its tag included, since it has no form
  // reference to add. ReadFreeElem is the counterpart.
  if (form_elem->dynamic) {
    WriteValueXmlStartTag(out, tag, nullptr);
    AppendValueXmlText(out, ">");
    XmlPrefixCollector prefixes;
    elem->WriteXml(out, nullptr, ValueWriteOptions(), &prefixes);
  } else if (form_elem->type == kFormElemForm) {
    WriteValueXmlStartTag(out, tag, "XmDoc");
    AppendValueXmlText(out, ">");
    XmDocFace* doc = elem->AsDoc();
    XmlWriteOptions options = ValueWriteOptions();
    if (XmForm* form = form_elem->GetForm()) options.FormUrl = form->url;
    // A document without a top element still gets its start and end tags, with nothing between
    // them.
    if (XmElem* top = doc != nullptr ? doc->TopElem() : nullptr) {
      XmlPrefixCollector prefixes;
      top->WriteXml(out, doc, options, &prefixes);
    }
  } else {
    WriteValueXmlStartTag(out, tag, nullptr);
    AppendValueXmlText(out, ">");
    WriteFormedElem(out, elem);
  }
  WriteValueXmlEndTag(out, tag);
  return 0;
}

// Serves two registered class names. A form element that is itself a form is marked "XmForm",
// which ReadFormValue can read back; for the mark "XmFormElem" no reader is registered here.
int WriteFormElemValue(BmBlock* out, const ValueXmlTag& tag, BmObject* object) {
  auto* form_elem = static_cast<XmFormElem*>(object);
  WriteValueXmlStartTag(out, tag, form_elem->type == kFormElemForm ? "XmForm" : "XmFormElem");
  AppendValueXmlText(out, ">");
  form_elem->WriteFormXml(out, false);
  WriteValueXmlEndTag(out, tag);
  return 0;
}

// Past the value element's end tag, whose name is not compared.
int SkipValueEnd(XmTagReader* reader) {
  if (int status = reader->NextTag()) return status;
  return reader->NextToken();
}

// A value text names forms only in design databases, as element values do.
int CheckFormAttr(XmTagReader* reader) {
  XmTagAttr* form_attr = reader->FindAttr("QARSO-FORM");
  if (form_attr == nullptr) return 0;
  BmUrl url;
  if (int status = url.Parse(form_attr->value.Text(), BmUrl())) return status;
  return CheckDesignDb(url);
}

int ReadDocValue(XmTagReader* reader, BmVariant* value) {
  // The reader arrives on the value's own start tag; the two steps leave it and find the tag
  // inside.
  if (int status = reader->NextToken()) return status;
  if (int status = reader->NextTag()) return status;  // the top element, where the loader starts
  if (int status = CheckFormAttr(reader)) return status;
  XmDoc* doc = XmDoc::New();
  if (doc == nullptr) return 5;
  int status = LoadDocFromXml(doc, reader, DocLoadOptions());
  if (status == 0) status = SkipValueEnd(reader);
  // Covers both a failed load and a missing end. The new document is released here and value stays
  // untouched, so a caller never receives a half-read document.
  if (status != 0) {
    doc->Release();
    return status;
  }
  value->SetObject(doc);
  return 0;
}

int ReadFormValue(XmTagReader* reader, BmVariant* value) {
  if (int status = reader->NextToken()) return status;
  if (int status = reader->NextTag()) return status;
  XmForm* form = XmForm::New();
  if (form == nullptr) return 5;
  const bool report_text = reader->ReportText;
  // Text is not reported while the form's own XML is parsed. The caller's setting is put back
  // before SkipValueEnd, because the token read there already belongs to what follows the value.
  reader->ReportText = false;
  int status = form->ParseFormXml(reader);
  if (status == 0) {
    reader->ReportText = report_text;
    status = SkipValueEnd(reader);
  }
  if (status != 0) {
    form->Release();
    return status;
  }
  value->SetObject(form);
  return 0;
}

// The inner element of an element value under its form element.
int ReadFormedElem(XmTagReader* reader, XmTagAttr* form_attr, XmElem** out) {
  // Has to precede FetchForm: it is what keeps a URL outside the design databases from being
  // fetched.
  if (int status = CheckFormAttr(reader)) return status;
  BmUrl url;
  if (int status = url.Parse(form_attr->value.Text(), BmUrl())) return status;
  Ref<XmForm> form;  // the new element holds its form element, and so the form
  if (int status = FetchForm(url, nullptr, &form)) return status;
  XmTagAttr* path_attr = reader->FindAttr("QARSO-FORM-ELEM");
  // The form alone does not say which of its elements to create, so a missing or empty path is
  // refused with 3.
  if (path_attr == nullptr || path_attr->value.IsEmpty()) return 3;
  const BmStr path = path_attr->value;
  XmFormElem* form_elem =
      FindFormElemByPath(form.get(), std::string_view(path.Text(), path.length));
  if (form_elem == nullptr) {
    return RaiseError(StrConcatText("Unable to resolve form element: ", path));
  }
  // The element is created without a parent. It reaches the caller only after its XML has been
  // read; on an error it is released here and out is not set.
  XmElem* elem = Instantiate(form_elem, nullptr, 0);
  if (elem == nullptr) return 5;
  if (int status = ReadElemXml(elem, reader, DocLoadOptions())) {
    elem->Release();
    return status;
  }
  *out = elem;
  return 0;
}

// Builds an element without a form from the tag name alone, starting as a string element before
// ReadDynamicXml fills it.
int ReadFreeElem(XmTagReader* reader, XmElem** out) {
  const uint64_t atom = MemberNameTable().InternText(reader->TagName);
  XmElem* elem = NewDynamicElem(nullptr, atom, kFormElemString);
  if (elem == nullptr) return 5;
  if (int status = elem->ReadDynamicXml(reader, true, false)) {
    elem->Release();
    return status;
  }
  *out = elem;
  return 0;
}

int ReadElemValue(XmTagReader* reader, BmVariant* value) {
  // The name is copied because TagName changes as the reader moves on, and the end tag is compared
  // with it later.
  const BmStr tag = BmStr::FromText(reader->TagName);
  if (int status = reader->NextToken()) return status;
  if (int status = reader->NextTag()) return status;
  // Meeting an end tag here means there is no inner element: for <n></n> the reader finds "/n" and
  // the value is refused with 13.
  if (reader->TagName[0] == '/') return 13;
  XmElem* elem = nullptr;
  XmTagAttr* form_attr = reader->FindAttr("QARSO-FORM");
  int status =
      form_attr != nullptr ? ReadFormedElem(reader, form_attr, &elem) : ReadFreeElem(reader, &elem);
  if (status != 0) return status;
  // The element reader may already have stopped on the next tag. Advancing again would then skip
  // the value's end tag, so NextTag is called only when the reader is not on one.
  status = reader->IsTag() ? 0 : reader->NextTag();
  // Here the end tag's name is compared, unlike in SkipValueEnd: after <n> the reader must show
  // "/n", so a second element inside the value gives 13.
  if (status == 0 && !(reader->TagName[0] == '/' && strcmp(reader->TagName + 1, tag.Text()) == 0)) {
    status = 13;
  }
  if (status == 0) status = reader->NextToken();
  if (status != 0) {
    elem->Release();
    return status;
  }
  value->SetObject(elem);
  return 0;
}

}  // namespace

void RegisterElemValueXml() {
  // Documents and forms have readers under their own names but no writers: WriteElemValue and
  // WriteFormElemValue produce the "XmDoc" and "XmForm" marks when the element's type calls for
  // them.
  RegisterValueXmlWriter("XmElem", WriteElemValue);
  RegisterValueXmlWriter("XmFormElem", WriteFormElemValue);
  RegisterValueXmlWriter("UiTemplate", WriteFormElemValue);
  RegisterValueXmlReader("XmDoc", false, ReadDocValue);
  RegisterValueXmlReader("XmForm", false, ReadFormValue);
  RegisterValueXmlReader("", false, ReadElemValue);
}
