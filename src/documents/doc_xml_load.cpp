// Loading documents from XML: form detection, binding, the root-name check
// and the element tree, with the error texts callers show.
#include <string_view>

#include "base/bm_block.h"
#include "base/name_atom_table.h"
#include "base/runtime_hooks.h"
#include "base/str_view.h"
#include "base/t_file.h"
#include "base/t_read_buf_file.h"
#include "base/thread_error.h"
#include "documents/doc_load_options.h"
#include "documents/doc_xml_reading.h"
#include "documents/foreign_text_convert.h"
#include "documents/storage_services.h"
#include "documents/xm_doc.h"
#include "elements/elem_dynamic.h"
#include "elements/elem_xml.h"
#include "forms/form_registry.h"
#include "forms/form_settings.h"
#include "forms/form_source_hooks.h"
#include "forms/xm_form.h"
#include "host/disk_files.h"
#include "util/file_access.h"
#include "util/file_path.h"
#include "util/url_scheme_table.h"
#include "util/xm_tag_reader.h"

namespace {

// The error text of status, unless it already tells where it happened (a
// script error, or a reader error with its line): then it stands alone.
int RaiseLoadError(XmDoc* doc, int status, const BmStr& prefix) {
  if (status == 2) return 2;
  const BmStr text = GetFailureText(status);
  const BmStr lower = text.ToLower();
  if (View(lower).find("javascript") != std::string_view::npos ||
      View(lower).find("line ") != std::string_view::npos) {
    return RaiseError(text);
  }
  BmStr message = StrConcat(prefix, doc->Url.ToText());
  message = StrConcat(StrConcat(message, BmStr::FromText(".\n")), text);
  return RaiseError(message);
}

int RaiseReadError(XmDoc* doc, int status, uint64_t line) {
  const std::string prefix = "Error in line " + std::to_string(line + 1) + " of document ";
  return RaiseLoadError(doc, status, BmStr::FromText(prefix.c_str()));
}

// An inline form: the form definition in front of the document's own
// root tag, read only from sources that may carry code.
int ReadInlineForm(XmDoc* doc, XmTagReader* reader, const DocLoadOptions& options, XmForm** out) {
  if (!options.AllowInlineForm) return RaiseError("Inline form is not allowed here");
  if (int status = CheckElemSource(doc->Url)) return status;
  Ref<XmForm> form = Ref<XmForm>::Adopt(XmForm::New());
  if (!form) return 5;
  form->url = doc->Url;
  UrlResourceInfo info;
  form->formFileExists = doc->Url.StatFile(&info) == 0 && info.hasModTime != 0;
  if (form->formFileExists) form->formFileTime = info.modTime;
  if (int status = form->ParseFormXml(reader)) return status;
  if (form->topElem == nullptr) {
    XmFormElem* top = XmFormElem::New(kFormElemRecord, form.get());
    if (top == nullptr) return 5;
    if (int status = form->AppendChild(top)) return status;
    form->topElem = top;
  }
  if (int status = doc->SetForm(form.get())) return status;
  *out = form.get();  // the document holds it now
  return reader->NextTag();
}

// The QARSO-FORM attribute's URL after the rewriting rules; *name_check
// goes off for a mapped form.
int ResolveFormAttr(XmDoc* doc, const XmTagAttr* attr, BmUrl* form_url, bool* name_check) {
  if (int status = form_url->Parse(attr->value.Text(), doc->Url)) return status;
  if (View(form_url->scheme) == "x-local" && View(form_url->path).substr(0, 2) == "//") {
    (void)form_url->path.AssignBytes(form_url->path.Text() + 1, form_url->path.length - 1);
  }
  FormMappingEntry mapping;
  if (FindFormMapping(*form_url, &mapping)) {
    *form_url = mapping.replacementUrl;
    *name_check = false;
    return 0;
  }
  if (!ObjectModel) return 0;
  const std::string_view path = View(form_url->path);
  if (View(form_url->scheme) == "x-app" && form_url->host.length == 0 && !path.empty() &&
      path[0] == '/') {
    const size_t underscore = path.find('_');
    if (underscore != std::string_view::npos) {
      (void)form_url->host.AssignBytes(path.data() + 1, underscore - 1);
    }
  } else if (View(form_url->scheme) == "x-local") {
    const std::string prefix = "/" + std::string(View(form_url->host)) + "_";
    if (path.substr(0, prefix.size()) == prefix) form_url->scheme = BmStr::FromText("x-app");
  }
  return 0;
}

// Fills a forced form's "form_url" and "top_elem_name" children.
void NoteForcedForm(XmDoc* doc, XmTagReader* reader) {
  XmElem* top = doc->TopElem();
  NameAtomTable& names = MemberNameTable();
  if (const XmTagAttr* attr = reader->FindAttr("QARSO-FORM")) {
    if (XmElem* child = top->FindChildByName(names.InternText("form_url"))) {
      (void)child->SetValueFromText(attr->value);  // a refused value leaves the child as it was
    }
  }
  if (XmElem* child = top->FindChildByName(names.InternText("top_elem_name"))) {
    (void)child->SetValueFromText(BmStr::FromText(reader->TagName));
  }
}

// Step 3: the document's form; *form stays null for a free-form document.
// A fetched form is counted in *fetched until the document holds it.
int DetectForm(XmDoc* doc, XmTagReader* reader, const DocLoadOptions& options,
               Ref<XmForm>* fetched, XmForm** form, bool* forced, bool* name_check,
               bool* load_error) {
  *load_error = false;
  if (options.IgnoreForm) {
    *form = doc->Form;
    return 0;
  }
  if (View(BmStr::FromText(reader->TagName)) == "QARSO-INLINE-FORM") {
    *load_error = true;
    return ReadInlineForm(doc, reader, options, form);
  }
  BmUrl form_url = options.FormUrl;
  if (form_url.scheme.length != 0 || form_url.path.length != 0) {
    *forced = true;
  } else {
    const XmTagAttr* attr = reader->FindAttr("QARSO-FORM");
    if (attr == nullptr) return 0;
    if (int status = ResolveFormAttr(doc, attr, &form_url, name_check)) return status;
  }
  if (int status = FetchForm(form_url, nullptr, fetched)) return status;
  *form = fetched->get();
  return 0;
}

// The files of the storage layer (short storage, secondary objects) hold
// many records: keeping half of one and saving it would lose the rest.
bool IsStorageDocPath(const BmStr& path) {
  return path.BeginsWithNoCaseAnsi("/obj/") || path.BeginsWithNoCaseAnsi("/secondary/");
}

bool ToleratesErrors(const XmDoc* doc, const DocLoadOptions& options) {
  if (View(doc->Url.scheme) == "x-local" && IsStorageDocPath(doc->Url.path)) return false;
  if (options.TolerateErrors) return true;
  return View(doc->Url.scheme) == "x-local" &&
         View(doc->Url.host).find("data") != std::string_view::npos;
}

// A tolerated error is kept on the document and told in the log, so the
// loss is never silent; the document refuses a save over its source.
void NotePartialLoad(XmDoc* doc, int status, uint64_t line) {
  doc->PartialLoad = 1;
  doc->ErrorLine = static_cast<int64_t>(line);
  doc->PartialSource = doc->Url;
  // The cause comes from the text (a name, an encoding): a few hundred
  // characters tell it.
  constexpr uint64_t kCauseChars = 300;
  const BmStr cause = GetFailureText(status);
  if (cause.length <= kCauseChars) {
    doc->PartialCause = cause;
  } else if (doc->PartialCause.AssignBytes(cause.Text(), kCauseChars) == 0) {
    doc->PartialCause = StrConcat(doc->PartialCause, BmStr::FromText("..."));
  }
  std::string text = "Document read only in part (error in line " + std::to_string(line + 1) +
                     "): " + doc->Url.ToText().Text() + ". " + doc->PartialCause.Text();
  WriteLogLine("", text.c_str(), 255);
}

// After the root XML allows blanks, comments and instructions only: a
// second root or text would be dropped without a word.
int CheckNothingAfterRoot(XmTagReader* reader) {
  // At the end the reader still holds the text run after the last tag,
  // which it gives as no token.
  auto blank_end = [reader] {
    const char* text = reader->TokenText();
    for (uint64_t i = 0; i < reader->TokenLength(); ++i) {
      const char c = text[i];
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
        return RaiseError("Content after the root element");
      }
    }
    return 0;
  };
  if (IsElemXmlEnd(*reader)) return blank_end();
  for (;;) {
    if (reader->IsTag()) return RaiseError("Content after the root element");
    if (reader->TokenKind == XmTagReader::kTokenCData) {
      return RaiseError("Content after the root element");
    }
    if (reader->TokenKind == XmTagReader::kTokenText) {
      BmStr text;
      reader->GetTokenText(&text);
      if (text.length != 0) return RaiseError("Content after the root element");
    }
    const int status = reader->NextToken();
    if (status == 7) return blank_end();
    if (status != 0) return status;
  }
}

int ReadTree(XmDoc* doc, XmTagReader* reader, const DocLoadOptions& options, XmForm* form,
             bool name_check, bool* read) {
  *read = true;
  if (form != nullptr) {
    if (name_check && MemberNameTable().InternText(reader->TagName) != form->topElem->name) {
      *read = false;
      return 0;  // another document's root: the form's default tree stands
    }
    DocLoadOptions copy;
    copy.Assign(options);
    if (View(doc->Url.scheme) == "x-app") copy.UiText = 1;
    return ReadDocTopElem(doc->TopElem(), reader, copy);
  }
  if (int status = doc->SetForm(nullptr)) return status;
  BmStr name = BmStr::FromText(reader->TagName);
  if (options.DropNamespaces) reader->GetLocalName(&name);
  XmElem* top = NewDynamicElem(doc, MemberNameTable().InternText(name.Text()), kFormElemRecord);
  if (top == nullptr) return 5;
  if (int status = doc->AppendChild(top)) return status;
  doc->TopElemName = top->NameAtom();
  *read = !options.Digest;  // a digest stops inside the root
  return ReadDocFreeFormTop(top, reader, options, !options.Digest);
}

// A failed workbook conversion, told with the converter's own error
// when it raised one.
int RaiseExcelFailure(int status) {
  if (status == 2) return 2;
  return RaiseError(StrConcatText("Unable to convert Excel to XML: ", GetFailureText(status)));
}

// Foreign text as XML into block; the stream is left untouched for XML.
int ConvertForeignText(XmDoc* doc, TFile* stream, const DocLoadOptions& options, BmBlock* block) {
  switch (options.Format) {
    case kDocFormatCsv:
      return ConvertCsvToXml(stream, block, options, "lines", "line");
    case kDocFormatSv:
      return ConvertSeparatedValuesToXml(stream, block, options.Delimiter, "lines", "line");
    case kDocFormatWinIni:
      return ConvertSectionedTextToXml(stream, block, "sections");
    case kDocFormatExcel: {
      ExcelToXmlConverter convert = GetExcelToXmlConverter();
      const int status = convert != nullptr ? convert(stream, block, options.HeaderLine != 0,
                                                      options.LowerCaseNames != 0, doc)
                                            : 3;
      if (status != 0) return RaiseExcelFailure(status);
      // A copy of the last conversion for whoever looks into a bad workbook.
      const BmStr folder = GetAppDirectoryPath();
      if (!folder.IsEmpty()) {
        (void)WriteBlockToFile(JoinPath(folder, BmStr::FromText("Logs/excel.xml")), *block);
      }
      return 0;
    }
    case kDocFormatSmml:
      return ConvertSmmlTagsToXml(stream, block);
    case kDocFormatSmmlConv:
      return ConvertSmmlDocToXml(stream, block);
    default:
      return 0;
  }
}

int LoadDocText(XmDoc* doc, XmTagReader* reader, const DocLoadOptions& options, bool whole_text);

}  // namespace

int LoadDocFromXml(XmDoc* doc, XmTagReader* reader, const DocLoadOptions& options) {
  return LoadDocText(doc, reader, options, false);
}

int XmDoc::ReadXmlStream(TFile* stream, const DocLoadOptions& options) {
  Ref<XmTagReader> reader = Ref<XmTagReader>::Adopt(new (std::nothrow) XmTagReader());
  if (!reader) return 5;
  reader->ReportText = true;  // values are text runs
  if (int status = reader->LoadText(stream, Url)) return status;
  return LoadDocText(this, reader.get(), options, true);
}

namespace {

// whole_text: the reader holds this document's text alone (not a document
// inside another's XML), so nothing may follow its root.
int LoadDocText(XmDoc* doc, XmTagReader* reader, const DocLoadOptions& options, bool whole_text) {
  doc->LoadFormat = options.Format;
  doc->PartialLoad = 0;
  bool name_check = !options.IgnoreTopElemName;
  if (int status = reader->NextTag())
    return RaiseLoadError(doc, status, BmStr::FromText("Error loading document "));
  Ref<XmForm> fetched;
  XmForm* form = nullptr;
  bool forced = false;
  bool load_error = false;
  if (int status =
          DetectForm(doc, reader, options, &fetched, &form, &forced, &name_check, &load_error)) {
    if (!load_error) return status;
    return RaiseLoadError(doc, status, BmStr::FromText("Error loading document "));
  }
  if (form != nullptr) {
    if (int status = doc->BindForm(form, options.ModifiedMark)) return status;
    if (forced) NoteForcedForm(doc, reader);
    doc->SetInitialised(0);
  }
  bool read = false;
  int status = ReadTree(doc, reader, options, form, name_check, &read);
  if (status == 0 && read && whole_text) status = CheckNothingAfterRoot(reader);
  if (status != 0) {
    // Nesting or a size beyond the readers' limits is never taken for
    // damage: the document would come back cut without a word.
    if (!ToleratesErrors(doc, options) || IsElemDepthError(status) ||
        IsElemNodeBudgetError(status)) {
      return RaiseReadError(doc, status, reader->Line);
    }
    NotePartialLoad(doc, status, reader->Line);
  }
  doc->UpgradeObjectUrl();
  return 0;
}

}  // namespace

int XmDoc::LoadFromStream(TFile* stream, const DocLoadOptions& options) {
  BmBlock converted;
  if (int status = ConvertForeignText(this, stream, options, &converted)) return status;
  TReadBufFile xml(converted.data, converted.size);
  if (options.Format >= kDocFormatCsv && options.Format <= kDocFormatSmmlConv) stream = &xml;
  if (int status = ReadXmlStream(stream, options)) return status;
  SetIdFromUrl();
  return 0;
}

void XmDoc::UpgradeObjectUrl() {
  if (!ObjectModel || View(Url.scheme) != "x-local") return;
  int64_t id = 0;
  if (GetOldStyleObjectDocId(Url, &id) != 0) return;
  BmObject* db = nullptr;
  if (ObtainDb(Url.host, &db) != 0 || db == nullptr) return;
  auto* make_url = GetStorageServices().make_object_doc_url;
  BmUrl upgraded;
  if (make_url != nullptr && make_url(db, TopElemName, id, &upgraded) == 0) Url = upgraded;
}
