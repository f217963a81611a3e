// Reading a form file: the text, the root tag and its form-level
// attributes, the element tags, and the steps that finish a form.
#include <cstring>
#include <string>

#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/t_file.h"
#include "forms/form_binding.h"
#include "forms/form_registry.h"
#include "forms/form_settings.h"
#include "forms/form_source_hooks.h"
#include "forms/xm_form.h"
#include "tag_flag.h"
#include "util/url_scheme_table.h"
#include "util/xm_tag_reader.h"

namespace {

// A flag whose absence gives absent_value.
bool Flag(XmTagReader* reader, const char* name, bool absent_value = false) {
  // A tag that is present decides by AttrIsOne alone; absent_value is not consulted then, so a
  // flag that is on by default can be switched off in the file.
  const XmTagAttr* attr = reader->FindAttr(name);
  return attr != nullptr ? AttrIsOne(attr) : absent_value;
}

uint64_t NameAttr(XmTagReader* reader, const char* name, const char* absent_value = "") {
  const XmTagAttr* attr = reader->FindAttr(name);
  return MemberNameTable().InternText(attr != nullptr ? attr->value.Text() : absent_value);
}

int OpenFailed(const BmUrl& url, int status) {
  const std::string message = "Unable to load form " + std::string(url.ToText().Text());
  return RaiseErrorWithInner(message.c_str(), status);
}

// CODE-LIB="1": the form's URL with ".xml" or ".xmd" at the end of its path
// turned into ".js".
BmUrl DeriveCodeLibUrl(const BmUrl& form_url) {
  BmUrl lib;
  lib.scheme = form_url.scheme;
  lib.host = form_url.host;
  lib.path = form_url.path.ReplaceSuffix(".xml", ".js");
  // Equal length means that ".xml" was not found, because the replacement is one character
  // shorter: "forms/a.xml" has 11 characters, "forms/a.js" has 10. A path with neither ending is
  // kept as it is.
  if (lib.path.length == form_url.path.length)
    lib.path = form_url.path.ReplaceSuffix(".xmd", ".js");
  return lib;
}

struct StorageTypeName {
  const char* name;
  int32_t type;
};

constexpr StorageTypeName kStorageTypes[] = {
    {"xdb", kStorageXdb}, {"single-xml", kStorageSingleXml}, {"xml-files", kStorageXmlFiles}};

struct RootTag {
  const char* name;
  bool uiTemplate;     // sets the UI-template flag and names the root
  bool needsTemplate;  // accepted only for a form already marked a UI template
};

// QARSO-COMBO-FORM is accepted only with uiTemplate already set; without that flag, ReadLoadedText
// sends ".xmc" files to the combo hook before this table is used.
constexpr RootTag kRootTags[] = {
    {"QARSO-FORM", false, false},       {"QARSO-INLINE-FORM", false, false},
    {"QARSO-UI-TEMPLATE", true, false}, {"QARSO-UI-TEMPLATE-CUSTOMIZATIONS", true, false},
    {"QARSO-COMBO-FORM", false, true},
};

}  // namespace

int XmForm::Load(const BmUrl& form_url, TFile* stream) {
  // A listed form already holds its URL, which other threads compare under
  // the registry's lock while this one loads: only an unlisted form's is set.
  if (!url.Equals(form_url)) url = form_url;
  XmTagReader reader;
  // The caller's stream takes precedence over the hook and the file. It is not closed here, and
  // NoteFormFile is not called for it.
  if (stream != nullptr) {
    if (int status = reader.LoadText(stream, url)) return status;
    return ReadLoadedText(&reader);
  }
  // When the hook is set it goes before the file: 0 means the text was fetched, 4 falls through to
  // opening the URL, and other statuses fail the load.
  if (GetFormSourceHooks().fetch_remote_form != nullptr) {
    BmStr text;
    const int status = GetFormSourceHooks().fetch_remote_form(url, &text);
    if (status == 0) return LoadText(text, url);
    if (status != 4) return OpenFailed(url, status);
  }
  if (int status = CheckDesignDb(url)) return status;
  TFile* file = nullptr;
  if (int status = url.Load(UrlLoadOptions(), &file)) return OpenFailed(url, status);
  // The status is kept until the file has been closed, so the file is closed after a failed read
  // as well.
  const int status = reader.LoadText(file, url);
  (void)file->Close();  // everything was read
  if (status != 0) return OpenFailed(url, status);
  // Recorded before the text is parsed, so the file time is stored even when the form then turns
  // out to be invalid.
  NoteFormFile();
  return ReadLoadedText(&reader);
}

void XmForm::NoteFormFile() {
  UrlResourceInfo info;
  // A file without a modification time counts as not existing, and formFileTime then keeps its
  // earlier value.
  formFileExists = url.StatFile(&info) == 0 && info.hasModTime != 0;
  if (formFileExists) formFileTime = info.modTime;
}

int XmForm::LoadText(const BmStr& text, const BmUrl& form_url) {
  url = form_url;
  XmTagReader reader;
  if (int status = reader.LoadBytes(text.Text(), text.length, url)) return status;
  return ReadLoadedText(&reader);
}

int XmForm::ReadLoadedText(XmTagReader* reader) {
  // Steps onto the root tag, which both the combo hook and ParseFormXml expect as the current one.
  if (int status = reader->NextToken()) return WrapLoadError(reader, status);
  if (!uiTemplate && url.path.EndsWith(".xmc")) {
    auto load_combo = GetFormSourceHooks().load_combo_form;
    if (load_combo == nullptr) return 3;
    // The combo reader's messages carry their own line.
    const int status = load_combo(this, reader);
    if (status == 0 || status == 2) return status;
    return RaiseErrorWithInner(("Unable to load form " + std::string(url.ToText().Text())).c_str(),
                               status);
  }
  return ParseFormXml(reader);
}

int XmForm::WrapLoadError(XmTagReader* reader, int status) {
  // Status 2 is handed up unchanged here and in ReadLoadedText, so callers can still tell it from
  // a wrapped load error.
  if (status == 2) return status;
  std::string message = "Unable to load form " + std::string(url.ToText().Text());
  if (reader->Position() < reader->TextLength()) {
    message += "  (error in line " + std::to_string(reader->Line + 1) + ")";
  }
  return RaiseErrorWithInner(message.c_str(), status);
}

// The order matters: the root attributes set flags that the later steps test, the child tags
// create the elements, and only then can init expressions, the top element and the delete handler
// be looked up.
int XmForm::ParseFormXml(XmTagReader* reader) {
  const RootTag* root = nullptr;
  for (const RootTag& entry : kRootTags) {
    if (strcmp(reader->TagName, entry.name) == 0 && (!entry.needsTemplate || uiTemplate)) {
      root = &entry;
    }
  }
  if (root == nullptr) {
    const std::string message = std::string("Invalid root tag name: ") + reader->TagName;
    return WrapLoadError(reader, RaiseError(message.c_str()));
  }
  if (root->uiTemplate) {
    uiTemplate = true;
    name = MemberNameTable().InternText(reader->TagName);
  }
  // The attribute is a fallback: a reader that already has a source URL keeps it.
  if (reader->SourceUrl.scheme.IsEmpty()) {
    if (const XmTagAttr* attr = reader->FindAttr("QARSO-SOURCE-URL")) {
      if (int status = reader->SourceUrl.Parse(attr->value.Text(), BmUrl::Empty())) {
        return WrapLoadError(reader, status);
      }
    }
  }
  sourcePos = reader->GetSourcePos();
  bool wrap = false;
  if (int status = ReadRootAttrs(reader, &wrap)) {
    return wrap ? WrapLoadError(reader, status) : status;
  }
  if (int status = CollectExtraAttrs(reader, this)) return WrapLoadError(reader, status);
  if (int status = ParseChildTags(reader, this)) return WrapLoadError(reader, status);
  // The attribute alone does not keep automatic updates on: the elements just read must hold init
  // expressions. AUTO-UPDATE="0" skips the test and stays off.
  if (autoUpdate) autoUpdate = HasInitExprs();
  if (int status = FinishLoadedForm(reader)) return status;
  // Needs the child tags, since the default path comes from the top element: one named "order"
  // gives "/services/order". A WEB-SERVICE-PATH attribute takes precedence.
  if (isWebService_ && webServicePath.IsEmpty() && topElem != nullptr) {
    webServicePath = StrConcatText("/services/", topElem->GetName());
  }
  XmFormElem* on_delete = ChildByName("OnDeleteObjectDoc");
  if (on_delete != nullptr && on_delete->IsMethod()) {
    // The source check comes before the handler is installed, so a form that fails it leaves the
    // current handler in place.
    if (int status = CheckElemSource(url)) return status;
    SetDeletedObjectDocHandler(on_delete);
  }
  return 0;
}

int XmForm::ReadRootAttrs(XmTagReader* reader, bool* wrap) {
  *wrap = true;
  // CODE-LIB-URL wins over CODE-LIB; the derived URL is used only when no explicit one is given.
  if (const XmTagAttr* attr = reader->FindAttr("CODE-LIB-URL")) {
    if (int status = codeLibUrl.Parse(attr->value.Text(), url)) return status;
  } else if (Flag(reader, "CODE-LIB")) {
    codeLibUrl = DeriveCodeLibUrl(url);
  }
  if (const XmTagAttr* attr = reader->FindAttr("SCREEN-FORM-URL")) {
    if (int status = screenFormUrl.Parse(attr->value.Text(), url)) return status;
  }
  *wrap = false;
  // From here on wrap is false, so errors go back to ParseFormXml's caller without the form's URL
  // and line being added. The object model error below sets it to true again for itself.
  if (int status = ParseLocalizedAttr(reader, this, "TITLE", &title)) return status;
  autoUpdate = Flag(reader, "AUTO-UPDATE", true);
  autoSave = Flag(reader, "AUTO-SAVE");
  if (const XmTagAttr* attr = reader->FindAttr("IMAGE-URL")) {
    if (int status = imageUrl.Parse(attr->value.Text(), url)) return status;
  }
  if (const XmTagAttr* attr = reader->FindAttr("IMAGE-URL-EXPR")) {
    if (int status = CompileFormExpr(attr->value, reader->GetSourcePos(), &imageUrlExpr)) {
      return status;
    }
  }
  if (const XmTagAttr* attr = reader->FindAttr("WEB-SERVICE-PATH")) {
    // An empty value is refused too, because its first character is the terminating zero.
    if (attr->value.Text()[0] != '/') return RaiseError("Invalid Web service path");
    webServicePath = attr->value;
    isWebService_ = true;
  }
  // Can only switch the service on: with a WEB-SERVICE-PATH given, WEB-SERVICE="0" changes
  // nothing.
  if (Flag(reader, "WEB-SERVICE")) isWebService_ = true;
  if (isWebService_) {
    auth = Flag(reader, "AUTH");
    keepRequestBody = Flag(reader, "KEEP-REQUEST-BODY");
  }
  docList = Flag(reader, "DOC-LIST");
  // DOC-LIST implies CATALOG, so such a form also goes through the catalog checks here and in
  // FinishLoadedForm.
  catalog = Flag(reader, "CATALOG") || docList;
  hier = Flag(reader, "HIER");
  if (hier) {
    parentIdElem = NameAttr(reader, "PARENT-ID-ELEM", "parent_id");
    hierDispNames = Flag(reader, "HIER-DISP-NAMES", true);
  }
  if (const XmTagAttr* attr = reader->FindAttr("LDS-CACHING")) {
    if (strcmp(attr->value.Text(), "full") != 0) return RaiseError("Invalid cahing type");
    ldsCaching = true;
    ldsCachingKind = 2;
  }
  if (catalog) {
    if (int status = CheckElemSource(url)) return status;
    if (ObjectModel) {
      *wrap = true;
      return RaiseError("Object model does not support catalogs");
    }
    ldsDirectAccess = Flag(reader, "LDS-DIRECT-ACCESS");
    objectName = NameAttr(reader, "OBJECT-NAME");
  }
  baseObject = NameAttr(reader, "BASE-OBJECT");
  if (baseObject != 0) {
    baseObjectAutoBuild = Flag(reader, "BASE-OBJECT-AUTO-BUILD", true);
    inheritFromBaseObject = Flag(reader, "INHERIT-FROM-BASE-OBJECT", true);
  }
  primaryObject = NameAttr(reader, "PRIMARY-OBJECT");
  hasPrimaryObject = primaryObject != 0;
  if (const XmTagAttr* attr = reader->FindAttr("MATCH-OBJECT")) {
    // Uses the line of the attribute itself, so that an error in the expression points there when
    // the root tag spans several lines.
    const JsSourcePos position{reader->GetSourcePos().source, static_cast<int64_t>(attr->line)};
    if (int status = CompileFormExpr(attr->value, position, &matchObject)) return status;
    // Has to follow the assignment from PRIMARY-OBJECT, which would overwrite it: either attribute
    // is enough to set the flag.
    hasPrimaryObject = true;
  }
  mixedForms = Flag(reader, "MIXED-FORMS");
  ownIdSpace = Flag(reader, "OWN-ID-SPACE");
  ftOnDemand = Flag(reader, "FT-ON-DEMAND", true);
  if (const XmTagAttr* attr = reader->FindAttr("STORAGE-TYPE")) {
    const StorageTypeName* found = nullptr;
    for (const StorageTypeName& entry : kStorageTypes) {
      if (strcmp(entry.name, attr->value.Text()) == 0) found = &entry;
    }
    // Names match exactly, case included. An unknown one fails the load, while an absent attribute
    // leaves storageType at its earlier value.
    if (found == nullptr) {
      const std::string message =
          std::string("Invalid object storage type: '") + attr->value.Text() + "'";
      return RaiseError(message.c_str());
    }
    storageType = found->type;
  }
  useLastSavedData = Flag(reader, "USE-LAST-SAVED-DATA");
  useClientLastSavedData = Flag(reader, "USE-CLIENT-LAST-SAVED-DATA");
  requireSaveActions = Flag(reader, "REQUIRE-SAVE-ACTIONS");
  return 0;
}

int XmForm::FinishLoadedForm(XmTagReader* reader) {
  if (catalog) {
    if (int status = CheckCatalogForm(this)) return WrapLoadError(reader, status);
  }
  // A code library is bound when its URL has a scheme, whether the URL was given or derived; it is
  // bound before the event handlers. A failure in one step skips those after it.
  if (!codeLibUrl.scheme.IsEmpty()) {
    if (int status = BindCodeLibraryToForm(this)) return WrapLoadError(reader, status);
  }
  if (int status = BindEventHandlers()) return WrapLoadError(reader, status);
  return 0;
}
