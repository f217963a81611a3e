/*
 * Reads UI template files into UiTemplate objects, either listed in an application's registry or
 * as one unregistered template. Both loaders read the text and step to the root tag through
 * OpenTemplateFile, then let ParseElemTag and ParseChildTags fill the template. The registry
 * loader holds the registry's lock from the root tag to the end of the file, so its helpers use
 * the Locked calls. RegisterUiTemplateMembers must have run before scripts can set a template's
 * Name.
 */
#include "screens/ui_template.h"

#include <cstring>
#include <mutex>
#include <string>

#include "base/name_atom_table.h"
#include "base/t_file.h"
#include "base/thread_error.h"
#include "screens/ui_builder.h"
#include "util/url_scheme_table.h"
#include "util/xm_tag_reader.h"

MemberHandlerTable UiTemplateSetterTable;
MemberHandlerTable UiTemplateMethodTable;

// Takes the setter from XmFormElemSetterTable, so that table must be filled first; otherwise the
// lookup finds nothing and templates get no Name setter.
void RegisterUiTemplateMembers() {
  // "Name" is the form element's own setter: it checks the name.
  const uint64_t name = MemberNameTable().InternText("Name");
  if (NativeMemberHandler setter = XmFormElemSetterTable.Find(name)) {
    UiTemplateSetterTable.InsertAtom(name, setter);
  }
}

UiTemplate::UiTemplate() { uiTemplate = true; }

UiTemplate* UiTemplate::New() { return new (std::nothrow) UiTemplate(); }

int UiTemplate::GetProperty(uint64_t atom, BmVariant* out) {
  return XmFormElem::GetProperty(atom, out);
}

int UiTemplate::SetProperty(uint64_t atom, const BmVariant& value) {
  return SetByTable(UiTemplateSetterTable, this, atom, value);
}

int UiTemplate::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                           const JsSourcePos& position, BmVariant* result) {
  if (UiTemplateMethodTable.Find(atom) != nullptr) {
    const int status = CallByTable(UiTemplateMethodTable, this, atom, args, env, result);
    // Status 15 from the template's own table lets the call go on to the form's methods; another
    // status, failure included, is final.
    if (status != 15) return status;
  }
  return XmForm::CallMethod(atom, args, env, position, result);
}

bool UiTemplate::HasMember(uint64_t atom, bool* is_method) {
  if (UiTemplateMethodTable.Find(atom) != nullptr) {
    *is_method = true;
    return true;
  }
  if (UiTemplateSetterTable.Find(atom) != nullptr) {
    *is_method = false;
    return true;
  }
  return XmFormElem::HasMember(atom, is_method);
}

bool UiTemplate::HasSourceFile(const BmUrl& url) const {
  for (const BmUrl& file : sourceFiles) {
    if (file.Equals(url)) return true;
  }
  return false;
}

namespace {

// "Unable to load UI template <url>" around the failure, with the line
// while the reader stands before the end of the text.
int FrameTemplateError(const XmTagReader& reader, const BmUrl& url, int status) {
  std::string message = "Unable to load UI template " + std::string(url.ToText().Text());
  if (reader.Position() < reader.TextLength()) {
    message += "  (error in line " + std::to_string(reader.Line + 1) + ")";
  }
  return RaiseErrorWithInner(message.c_str(), status);
}

// Leaves the reader on the root tag, whose name the loaders test next. The stream is closed before
// the status of LoadText is looked at, so a failed read closes it too.
int OpenTemplateFile(const BmUrl& url, XmTagReader* reader) {
  TFile* stream = nullptr;
  if (int status = url.Load(UrlLoadOptions(), &stream)) {
    return RaiseErrorWithInner(
        ("Unable to load source file " + std::string(url.ToText().Text())).c_str(), status);
  }
  const int status = reader->LoadText(stream, url);
  (void)stream->Close();  // everything was read
  if (status != 0) return status;
  return reader->NextToken();
}

// The template tag the reader stands on: a new template of its ID, or more
// of a listed one from another file. The caller holds the registry's lock.
int RegisterTemplateTag(UiBuilder* registry, XmTagReader* reader, const BmUrl& url) {
  const XmTagAttr* id = reader->FindAttr("ID");
  if (id == nullptr) return RaiseError("ID attribute is required");
  const uint64_t name = MemberNameTable().Intern(id->value);
  if (name == NameAtomTable::kNoAtom) return 5;
  Ref<UiTemplate> tmpl = registry->FindLocked(name);
  // A second file may add to a listed template, but one file may not do so twice. This also
  // refuses two tags of the same ID within a file, since the first has already recorded the URL.
  if (tmpl && tmpl->HasSourceFile(url)) return RaiseError("UI template already registered");
  if (!tmpl) {
    tmpl = Ref<UiTemplate>::Adopt(UiTemplate::New());
    if (!tmpl) return 5;
    tmpl->name = name;
    // Listed before it is parsed. Lookups do not see the half-read template, because the caller
    // holds the lock exclusively.
    if (int status = registry->AppendLocked(tmpl.get())) return status;
  }
  try {
    tmpl->sourceFiles.push_back(url);
  } catch (const std::bad_alloc&) {
    return 5;
  }
  tmpl->sourcePos = reader->GetSourcePos();
  if (int status = tmpl->ParseElemTag(reader, tmpl.get())) return status;
  return tmpl->ParseChildTags(reader, tmpl.get());
}

// The first NextToken steps past the list's root tag. After that the loop reads no token itself,
// so RegisterTemplateTag must leave the reader on the tag after the template. The closing list tag
// gives 0, the end of the text 7, another end tag 13.
int RegisterUiTemplates(UiBuilder* registry, XmTagReader* reader, const BmUrl& url) {
  if (int status = reader->NextToken()) return status;
  for (;;) {
    if (strcmp(reader->TagName, "/QARSO-UI-TEMPLATES") == 0) return 0;
    // A template's end tag may have been the last of the text.
    if (reader->Position() >= reader->TextLength()) return 7;
    if (reader->TagName[0] == '/') return 13;
    if (strcmp(reader->TagName, "UI:TEMPLATE") != 0) {
      return RaiseError("File may contain <UI:TEMPLATE> declarations only");
    }
    if (int status = RegisterTemplateTag(registry, reader, url)) return status;
  }
}

}  // namespace

int LoadUiTemplateFile(UiBuilder* registry, const BmUrl& url) {
  XmTagReader reader;
  if (int status = OpenTemplateFile(url, &reader)) return status;
  // Taken only after the file's text is in memory, so a slow read does not hold up lookups.
  std::unique_lock<std::shared_mutex> guard(registry->Lock());
  int status = 13;
  if (strcmp(reader.TagName, "QARSO-UI-TEMPLATE") == 0) {
    status = RegisterTemplateTag(registry, &reader, url);
  } else if (strcmp(reader.TagName, "QARSO-UI-TEMPLATES") == 0) {
    status = RegisterUiTemplates(registry, &reader, url);
  }
  // Success and status 2 go back unchanged; other failures are wrapped with the URL and line.
  if (status == 0 || status == 2) return status;
  return FrameTemplateError(reader, url, status);
}

int LoadUiTemplateFromUrl(const BmUrl& url, UiTemplate** out) {
  XmTagReader reader;
  if (int status = OpenTemplateFile(url, &reader)) return status;
  Ref<UiTemplate> tmpl = Ref<UiTemplate>::Adopt(UiTemplate::New());
  if (!tmpl) return 5;
  // The file goes into url and not into sourceFiles, so HasSourceFile does not report it.
  tmpl->url = url;
  const char* root = reader.TagName;
  if (strcmp(root, "QARSO-UI-TEMPLATE") != 0 &&
      strcmp(root, "QARSO-UI-TEMPLATE-CUSTOMIZATIONS") != 0) {
    return FrameTemplateError(reader, url, RaiseError("Invalid root tag name"));
  }
  // Named after its root until a script names it.
  tmpl->name = MemberNameTable().InternText(root);
  tmpl->sourcePos = reader.GetSourcePos();
  // On a failure tmpl releases the new template's reference; on success Detach hands it to the
  // caller.
  if (int status = tmpl->ParseElemTag(&reader, tmpl.get())) return status;
  if (int status = tmpl->ParseChildTags(&reader, tmpl.get())) return status;
  *out = tmpl.Detach();
  return 0;
}
