// What scripts see of a document: 19 getters, 12 setters and the methods
// of RegisterXmDocMembers. A name the tables lack reads as the top element
// when it is the top element's name and calls the form's METHOD otherwise.
#include "documents/xm_doc_script.h"

#include <string_view>

#include "base/bm_block.h"
#include "base/member_handler_table.h"
#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/status_code.h"
#include "base/str_view.h"
#include "base/t_file.h"
#include "documents/doc_list.h"
#include "documents/doc_load_options.h"
#include "documents/doc_thread.h"
#include "documents/doc_xml_reading.h"
#include "documents/document_hooks.h"
#include "documents/storage_services.h"
#include "documents/xm_doc.h"
#include "documents/xm_storage_provider.h"
#include "elements/elem_expr.h"
#include "elements/elem_tree_ops.h"
#include "elements/object_model_hooks.h"
#include "elements/xm_string.h"
#include "forms/xm_form.h"
#include "host/disk_files.h"
#include "script/js_environment.h"
#include "script/js_member_tables.h"
#include "script/js_page_response.h"
#include "util/file_access.h"
#include "util/file_path.h"
#include "util/name_value_list.h"
#include "util/xml_writer.h"

namespace {

// Scripts reach members by name atom through these tables, which RegisterXmDocMembers fills and
// the XmDoc functions at the end of the file search. Members that need code have a handler here,
// while plain byte flags go through kFlags and FaceFlag.
MemberHandlerTable getters;
MemberHandlerTable setters;
JsMethodTable methods;

XmDoc* Self(BmObject* object) { return static_cast<XmDoc*>(object); }
// Raises the count before the object goes into the variant, so the script's result is backed by a
// reference of its own beside the one the document holds.
void SetObjectWithRef(BmVariant* out, BmObject* object) {
  object->AddRef();
  out->SetObject(object);
}

// --- Getters.

int GetTopElem(BmObject* object, VariantArray*, JsEnvironment*, BmVariant* out) {
  XmElem* top = Self(object)->TopElem();
  if (top == nullptr) return kStatusNotFound;
  SetObjectWithRef(out, top);
  return 0;
}

int GetUrl(BmObject* object, VariantArray*, JsEnvironment*, BmVariant* out) {
  out->SetString(Self(object)->Url.ToText());
  return 0;
}

int GetDocId(BmObject* object, VariantArray*, JsEnvironment*, BmVariant* out) {
  XmDoc* doc = Self(object);
  int64_t id = 0;
  // An old-style object URL yields the number directly. Only when that fails is the path parsed as
  // type and object id, and then the id must be an integer, since DocID is a number.
  if (GetOldStyleObjectDocId(doc->Url, &id) != 0) {
    BmStr type;
    BmVariant object_id;
    if (int status = ParseObjectDocUrlPath(doc->Url.path, &type, &object_id)) return status;
    if (object_id.kind != kKindInteger) return kStatusNotSupported;
    id = object_id.integer;
  }
  out->SetInteger(id);
  return 0;
}

// The id goes out in whatever kind the URL carries, so a non-integer id that DocID refuses can
// still be read here. Every parse failure is reported as kStatusNotSupported.
int GetObjectId(BmObject* object, VariantArray*, JsEnvironment*, BmVariant* out) {
  BmStr type;
  return ParseObjectDocUrlPath(Self(object)->Url.path, &type, out) == 0 ? 0 : kStatusNotSupported;
}

// A document without a form reads as empty text here, whereas reading Form on the same document
// fails with kStatusNotSupported.
int GetFormUrl(BmObject* object, VariantArray*, JsEnvironment*, BmVariant* out) {
  XmForm* form = Self(object)->Form;
  out->SetString(form != nullptr ? form->url.ToText() : BmStr::FromText(""));
  return 0;
}

int GetForm(BmObject* object, VariantArray*, JsEnvironment*, BmVariant* out) {
  XmForm* form = Self(object)->Form;
  if (form == nullptr) return kStatusNotSupported;
  SetObjectWithRef(out, form);
  return 0;
}

int GetLastSavedData(BmObject* object, VariantArray*, JsEnvironment*, BmVariant* out) {
  XmDoc* doc = Self(object);
  if (!doc->LastSavedData) return RaiseError("Last saved data is not enabled for this form");
  SetObjectWithRef(out, doc->LastSavedData.get());
  return 0;
}

int GetHasWriteAccess(BmObject* object, VariantArray*, JsEnvironment*, BmVariant* out) {
  // The stored field is the negative, so 0 reads as true and any other value as false.
  out->SetBool(Self(object)->NoWriteAccess == 0);
  return 0;
}

int GetActiveThreadIsRunning(BmObject* object, VariantArray*, JsEnvironment*, BmVariant* out) {
  out->SetBool(DocActiveThreadIsRunning(Self(object)));
  return 0;
}

// Succeeds with undefined for every document, so a script that reads the name goes on without an
// error.
int GetOptScreen(BmObject*, VariantArray*, JsEnvironment*, BmVariant* out) {
  out->SetUndefined();
  return 0;
}

// The boolean members, one row each for the getter and the setter tables.
struct FlagRow {
  const char* name;
  uint8_t XmDoc::*member;
  bool readable;
  bool writable;
};

// IsChanged is read-only as a property because scripts change it through the SetChanged method.
constexpr FlagRow kFlags[] = {
    {"IsChanged", &XmDoc::IsChanged, true, false},
    {"NeverSaved", &XmDoc::NeverSaved, true, true},
    {"WriteDocInfo", &XmDoc::WriteDocInfo, true, true},
    {"WriteFt", &XmDoc::WriteFt, false, true},
    {"WriteAsync", &XmDoc::WriteAsync, false, true},
    {"RunActionOnBeforeSave", &XmDoc::RunActionOnBeforeSave, true, true},
    {"RunActionOnSave", &XmDoc::RunActionOnSave, true, true},
    {"AutoSave", &XmDoc::AutoSave, true, true},
    {"ServerOnly", &XmDoc::ServerOnly, true, false},
};

// Face members (declared on the element face) by name.
uint8_t* FaceFlag(XmDoc* doc, std::string_view name) {
  if (name == "WriteAllNodes") return &doc->WriteAllNodes;
  if (name == "WriteMaskLineBreaks") return &doc->WriteMaskLineBreaks;
  if (name == "IsSeparated") return &doc->Separated;
  return nullptr;
}

// Compares by text, row by row. The result kStatusNoMember is a signal rather than a failure:
// GetProperty goes on to the top element's name, and HasMember uses it as its test.
int GetFlag(BmObject* object, uint64_t atom, BmVariant* out) {
  const BmStr name = MemberNameTable().GetName(atom);
  for (const FlagRow& row : kFlags) {
    if (row.readable && View(name) == row.name) {
      out->SetBool(Self(object)->*row.member != 0);
      return 0;
    }
  }
  // IsSeparated is left out of reading by property, although SetFlag accepts it.
  if (uint8_t* flag = FaceFlag(Self(object), View(name));
      flag != nullptr && View(name) != "IsSeparated") {
    out->SetBool(*flag != 0);
    return 0;
  }
  return kStatusNoMember;
}

int SetFlag(BmObject* object, uint64_t atom, const BmVariant& value) {
  const BmStr name = MemberNameTable().GetName(atom);
  // The face names and the names in kFlags do not overlap, so the order of the two searches does
  // not matter. A name that is known but not writable leaves the target null and ends as
  // kStatusNoMember.
  uint8_t* target = FaceFlag(Self(object), View(name));
  for (const FlagRow& row : kFlags) {
    if (row.writable && View(name) == row.name) target = &(Self(object)->*row.member);
  }
  if (target == nullptr) return kStatusNoMember;
  // The value is converted before anything is stored, so a failed conversion leaves the flag as it
  // was. A successful one stores exactly 0 or 1.
  bool on = false;
  if (int status = value.ToBool(&on)) return status;
  *target = on ? 1 : 0;
  return 0;
}

// --- Setters.

int SetUrl(BmObject* object, VariantArray* args, JsEnvironment*, BmVariant*) {
  BmUrl url;
  if (int status = url.Parse((*args)[0]->ToStr().Text(), BmUrl::Empty())) return status;
  Self(object)->Url = url;
  return 0;
}

// Builds a new URL from the host and type of the present one and the given id, so the document
// must already have an object URL. The URL is replaced only after the hook has succeeded.
int SetObjectId(BmObject* object, VariantArray* args, JsEnvironment*, BmVariant*) {
  XmDoc* doc = Self(object);
  BmStr type;
  BmVariant old_id;
  if (int status = ParseObjectDocUrlPath(doc->Url.path, &type, &old_id)) return status;
  auto* make = GetObjectModelHooks().make_object_doc_url;
  if (make == nullptr) return kStatusNotSupported;
  BmUrl url;
  if (int status = make(doc->Url.host, type, (*args)[0]->GetPrimitive(), &url)) return status;
  doc->Url = url;
  return 0;
}

// --- Methods.

int SubElem(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant* out) {
  if (args->count < 1) return kStatusArgumentCount;
  const BmStr path = (*args)[0]->ToStr();
  XmElem* current = Self(object);
  // The views point into path, which therefore has to stay a named local for the whole walk.
  std::string_view rest = View(path);
  while (!rest.empty()) {
    const size_t dot = rest.find('.');
    const std::string_view segment = rest.substr(0, dot);
    // Without the test for npos, dot + 1 would wrap to 0 on the last segment, and the loop would
    // take the same segment again and again.
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    uint64_t atom = 0;
    // FindAtom does not add the name to the table. A name that was never interned cannot belong to
    // an element, so the search can stop there.
    if (!MemberNameTable().FindAtom(segment.data(), segment.size(), &atom)) return kStatusNotFound;
    current = current->FindChildByName(atom);
    if (current == nullptr) return kStatusNotFound;
  }
  SetObjectWithRef(out, current);
  return 0;
}

// Looks at the top element and its children by a single name, without the dotted paths of SubElem.
// The top element's own name wins, so a child of the same name is not reached.
int TopOrChildElem(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                   BmVariant* out) {
  if (args->count < 1) return kStatusArgumentCount;
  XmElem* top = Self(object)->TopElem();
  if (top == nullptr) return kStatusNotFound;
  const uint64_t atom = MemberNameTable().InternText((*args)[0]->ToStr().Text());
  XmElem* found = top->FormElem->name == atom ? top : top->FindChildByName(atom);
  if (found == nullptr) return kStatusNotFound;
  SetObjectWithRef(out, found);
  return 0;
}

// Finding nothing is a success that leaves the result unset, and so is a document without a top
// element. Only a missing or non-integer id is an error.
int FindExtDataElemByFieldId(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                             BmVariant* out) {
  if (args->count < 1) return kStatusArgumentCount;
  const BmVariant id = (*args)[0]->GetPrimitive();
  if (id.kind != kKindInteger) return kStatusNotSupported;
  XmElem* top = Self(object)->TopElem();
  if (top == nullptr) return 0;
  XmElem* found = nullptr;
  // The loop below visits only the children, so the top element is tested first. The type code has
  // to be checked before the cast, because LargeFieldId is a field of XmString.
  if (top->TypeCode() == kFormElemString &&
      static_cast<XmString*>(top)->LargeFieldId == static_cast<uint64_t>(id.integer)) {
    found = top;
  }
  for (uint64_t i = 0; found == nullptr && i < top->Children.count; ++i) {
    found = top->Children.data[i]->FindExtDataElem(static_cast<uint64_t>(id.integer));
  }
  if (found != nullptr) SetObjectWithRef(out, found);
  return 0;
}

// Called without an argument it marks the document changed, and SetChanged(false) clears the mark.
// An object is refused before any conversion to a boolean is tried.
int SetChanged(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  bool on = true;
  if (args->count >= 1 && ((*args)[0]->IsObject() || (*args)[0]->ToBool(&on) != 0)) {
    return RaiseError("Invalid argument.");
  }
  Self(object)->IsChanged = on ? 1 : 0;
  return 0;
}

// The reference taken first belongs to the document list and is given back by RemoveFromCache, or
// at once when the append fails. Listed is written under the list's lock, and Reload reads it to
// decide whether a fetched document must be released.
int SetCached(BmObject* object, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  XmDoc* doc = Self(object);
  doc->AddRef();
  DocList& list = CurrentDocList();
  std::lock_guard<std::recursive_mutex> guard(list.lock);
  doc->Listed = 1;
  if (int status = list.docs.Append(doc)) {
    doc->Release();
    return status;
  }
  return 0;
}

int RemoveFromCache(BmObject* object, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  XmDoc* doc = Self(object);
  DocList& list = CurrentDocList();
  // The outcome is carried out of the locked block so that the release, which may be the last one,
  // does not run under the lock taken here. A document that is not in the list is left alone and
  // the call still succeeds.
  bool removed = false;
  {
    std::lock_guard<std::recursive_mutex> guard(list.lock);
    removed = list.RemoveLocked(doc);
    if (removed) doc->Listed = 0;
  }
  // The list's reference goes with its entry, so a removed document lives
  // as long as its other holders.
  if (removed) doc->Release();
  return 0;
}

int SetShared(BmObject* object, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  XmDoc* doc = Self(object);
  BmObject* db = nullptr;
  if (int status = ObtainDb(doc->Url.host, &db)) return status;
  auto* add = GetStorageServices().add_shared_doc;
  // Without a database or without the hook nothing is shared and the call still succeeds. Only a
  // failure of ObtainDb is reported.
  if (db != nullptr && add != nullptr) add(db, doc);
  return 0;
}

// A restricted script reaches a document through its elements (Doc): it
// writes no file or URL through it.
int Save(BmObject* object, JsArgList* args, JsEnvironment* env, const JsSourcePos& position,
         BmVariant*) {
  // A null environment counts as unrestricted. The check comes first, so a refused call changes
  // nothing, not even the URL.
  if (env != nullptr && env->restricted) return kStatusRestricted;
  XmDoc* doc = Self(object);
  if (args->count >= 1) {
    BmUrl url;
    const BmUrl base = BmUrl::FromAtom(position.source);
    if (int status = url.Parse((*args)[0]->ToStr().Text(), base)) return status;
    // With an argument this works as "save as": SaveDoc receives only the document, so the new URL
    // has to be in place before the call.
    doc->Url = url;
  }
  return SaveDoc(doc);
}

// The options of SaveToUrl / SaveToStream: "inline-ext-objects", "tabs".
int ReadWriteOptions(XmDoc* doc, JsArgList* args, bool inline_default, XmlWriteOptions* options) {
  if (doc->Form != nullptr) options->FormUrl = doc->Form->url;
  options->InlineExtObjects = inline_default ? 1 : 0;
  if (args->count < 2) return 0;
  NameValueList pairs;
  const BmStr text = (*args)[1]->ToStr();
  if (pairs.ParsePairs(View(text), ';', '=', true, false) != 0) {
    return RaiseError("Invalid options.");
  }
  // An option that is not named keeps its default. An empty value, "1" and "true" switch it on,
  // and any other value, such as "yes", switches it off.
  auto flag = [&](const char* name, bool* out) {
    const NameValuePair* pair = pairs.Find(name);
    if (pair == nullptr) return;
    const std::string_view v = View(pair->value);
    *out = v.empty() || v == "1" || v == "true";
  };
  bool inline_ext = inline_default;
  bool tabs = false;
  flag("inline-ext-objects", &inline_ext);
  flag("tabs", &tabs);
  options->InlineExtObjects = inline_ext ? 1 : 0;
  options->Indent = tabs;
  return 0;
}

int SaveToUrl(BmObject* object, JsArgList* args, JsEnvironment* env, const JsSourcePos& position,
              BmVariant*) {
  if (env != nullptr && env->restricted) return kStatusRestricted;
  if (args->count < 1) return kStatusArgumentCount;
  XmDoc* doc = Self(object);
  BmUrl url;
  if (int status = url.Parse((*args)[0]->ToStr().Text(), BmUrl::FromAtom(position.source))) {
    return status;
  }
  // External objects are inlined by default except for x-app and x-local targets. The caller's
  // option text can still reverse either default.
  const bool db_scheme = View(url.scheme) == "x-app" || View(url.scheme) == "x-local";
  XmlWriteOptions options;
  if (int status = ReadWriteOptions(doc, args, !db_scheme, &options)) return status;
  return doc->SaveToUrl(url, options);
}

int SaveToStream(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                 BmVariant*) {
  if (args->count < 1) return kStatusArgumentCount;
  // The order of the tests matters: the object pointer is used only once the value is known to be
  // an object, and the cast to TFile follows the stream test.
  if (!(*args)[0]->IsObject() || !(*args)[0]->object->IsStream()) return kStatusNotSupported;
  auto* stream = static_cast<TFile*>((*args)[0]->object);
  XmDoc* doc = Self(object);
  XmlWriteOptions options;
  if (int status = ReadWriteOptions(doc, args, false, &options)) return status;
  // The whole XML is built in memory first, so a failure in WriteXml leaves the stream untouched.
  BmBlock block;
  if (int status = doc->WriteXml(&block, options)) return status;
  uint64_t written = 0;
  return stream->Write(block.data, block.size, &written);
}

// Needs a URL on the document and a provider from the hook. An unset hook and a hook that returns
// null both give kStatusNotSupported.
int LoadFromLds(BmObject* object, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  XmDoc* doc = Self(object);
  if (doc->Url.scheme.IsEmpty()) return RaiseError("Empty document url");
  auto* lds = GetDocScriptHooks().lds_provider;
  XmStorageProvider* provider = lds != nullptr ? lds() : nullptr;
  if (provider == nullptr) return kStatusNotSupported;
  if (int status = provider->LoadDoc(doc, DocLoadOptions())) {
    return RaiseError(
        StrConcatText("Unable to load document using provider: ", GetFailureText(status)));
  }
  // Large values come second because they are fetched for elements that LoadDoc has just created.
  // A document without a top element has none to fetch and counts as success.
  XmElem* top = doc->TopElem();
  if (int status = top != nullptr ? doc->FetchLargeValuesOfTree(provider, top) : 0) {
    return RaiseError(StrConcatText("Unable to load large fields: ", GetFailureText(status)));
  }
  return 0;
}

// Large fields are flushed before the document itself is put, and a failed flush ends the call
// before PutDoc is reached.
int SaveToLds(BmObject* object, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  XmDoc* doc = Self(object);
  if (doc->Url.scheme.IsEmpty()) return RaiseError("Empty document url");
  auto* lds = GetDocScriptHooks().lds_provider;
  XmStorageProvider* provider = lds != nullptr ? lds() : nullptr;
  if (provider == nullptr) return kStatusNotSupported;
  // The top element itself first when it is a large string, then every
  // child's subtree; a value that cannot be fetched fails the call rather
  // than going out empty.
  if (XmElem* top = doc->TopElem()) {
    if (int status = doc->FlushLargeFields(provider, top, false)) {
      return RaiseError(
          StrConcatText("Unable to flush changed large fields:\r\n", GetFailureText(status)));
    }
  }
  if (int status = provider->PutDoc(doc)) {
    return RaiseErrorWithInner("Unable to put document using storage provier", status);
  }
  return 0;
}

// Both Bind methods draw their new ids from here, so without the storage hook neither can number a
// document.
int NewDocId(const BmStr& db_name, uint64_t* id) {
  auto* obtain = GetDocScriptHooks().obtain_new_doc_id;
  return obtain != nullptr ? obtain(db_name, id) : kStatusNotSupported;
}

// Gives the document a URL in a database. A missing or empty name falls back to the default
// database, and an error is raised only when that is empty too.
int BindToDb(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  XmDoc* doc = Self(object);
  BmStr db_name;
  if (args->count >= 1) db_name = (*args)[0]->ToStr();
  if (db_name.IsEmpty()) {
    auto* default_db = GetObjectModelHooks().default_db_name;
    if (default_db != nullptr) db_name = default_db();
  }
  if (db_name.IsEmpty()) return RaiseError("Default database has not been set.");
  int64_t id = 0;
  if (args->count >= 2) {
    if (int status = (*args)[1]->GetInt64(&id)) return status;
  }
  // An id of 0 means none was given, so passing 0 and leaving the argument out both draw a new id.
  if (id == 0) {
    uint64_t new_id = 0;
    if (int status = NewDocId(db_name, &new_id)) return status;
    id = static_cast<int64_t>(new_id);
  }
  auto* make = GetObjectModelHooks().make_old_style_object_url;
  if (make == nullptr) return kStatusNotSupported;
  if (int status = make(db_name, id, &doc->Url)) return status;
  // The hook writes an old-style URL, which is upgraded before the document's id is read back from
  // it. Keep this order, so that the id comes from the final URL.
  doc->UpgradeObjectUrl();
  doc->SetIdFromUrl();
  return 0;
}

// Like BindToDb, but the caller names the object type and the id is always a new one. The typed
// URL is made directly, so there is no upgrade step.
int BindToDbObjectType(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                       BmVariant*) {
  if (args->count < 2) return kStatusArgumentCount;
  XmDoc* doc = Self(object);
  const BmStr db_name = (*args)[0]->ToStr();
  const BmStr type_name = (*args)[1]->ToStr();
  auto* find = GetDocScriptHooks().find_object_type;
  if (find == nullptr) return kStatusNotSupported;
  bool own_id_space = false;
  const int found = find(db_name, type_name, &own_id_space);
  // Only an unregistered type gets a message with its name. Other failures of the hook go back to
  // the caller unchanged.
  if (found == kStatusNotFound) {
    return RaiseError(
        StrConcat(StrConcatText("Unregistered object type: '", type_name), BmStr::FromText("'")));
  }
  if (found != 0) return found;
  // A type with its own id space cannot take a number from the database's general supply. The call
  // ends here, before an id is drawn.
  if (own_id_space) return RaiseError("Object ID is not specified.");
  uint64_t id = 0;
  if (int status = NewDocId(db_name, &id)) return status;
  auto* make = GetObjectModelHooks().make_object_doc_url;
  if (make == nullptr) return kStatusNotSupported;
  BmVariant value;
  value.SetInteger(static_cast<int64_t>(id));
  if (int status = make(db_name, type_name, value, &doc->Url)) return status;
  doc->SetIdFromUrl();
  return 0;
}

// Does nothing, successfully, for a separated document, when automatic evaluation is off, or when
// the form does not update automatically.
int UpdateValues(BmObject* object, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  XmDoc* doc = Self(object);
  if (doc->IsSeparated() || !doc->AutoEval || !doc->FormAutoUpdate()) return 0;
  // Automatic evaluation stays off while the expressions are worked out and comes back on whether
  // or not that succeeded. Writing 1 is enough, since the test above has returned when it was off.
  doc->AutoEval = 0;
  const int status = doc->UpdateElemExprValues(nullptr, doc->TopElem());
  doc->AutoEval = 1;
  return status;
}

// Fetches the document stored under the present URL and copies its tree onto this one, so scripts
// keep working with the same document object.
int Reload(BmObject* object, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  XmDoc* doc = Self(object);
  DocOpenParams params;
  XmDoc* stored = nullptr;
  if (int status = FetchDoc(doc->Url, nullptr, params, DocLoadOptions(), &stored)) return status;
  // Unlike UpdateValues, this can run with automatic evaluation already off, so the old value is
  // kept and put back.
  const uint8_t tracking = doc->AutoEval;
  doc->AutoEval = 0;
  AssignElemOptions options;
  options.ShareExtData = 1;
  int status = 0;
  if (doc->TopElem() != nullptr && stored->TopElem() != nullptr) {
    status = AssignElemTree(doc->TopElem(), stored->TopElem(), options);
  }
  doc->AutoEval = tracking;
  // A listed document is held by the document list. One that is not listed has no such holder and
  // is released here once its tree has been copied.
  if (!stored->Listed) stored->Release();
  // The array holds plain pointers, so each entry is deleted before the array itself is freed.
  for (DeletedLargeField* entry : doc->DeletedLargeFields) delete entry;
  doc->DeletedLargeFields.Free();
  return status;
}

// Takes the script text from the first argument and passes the caller's environment and position
// along with it. ActiveThreadIsRunning and KillActiveThread deal with the thread afterwards.
int EvalThread(BmObject* object, JsArgList* args, JsEnvironment* env, const JsSourcePos& position,
               BmVariant*) {
  if (env != nullptr && env->restricted) return kStatusRestricted;
  if (args->count < 1) return kStatusArgumentCount;
  return EvalDocThread(Self(object), (*args)[0]->ToStr(), env, position);
}

int KillActiveThread(BmObject* object, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  KillDocActiveThread(Self(object));
  return 0;
}

// Because the name is registered and the answer is not kStatusNoMember, CallMethod stops here and
// does not try a form method of the same name.
int MakeReport(BmObject*, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  return kStatusNotSupported;
}

// Runs the page code of the form's combo form in a fresh environment scoped to the document and
// returns the text it wrote. The output collects in block, reached by the page code through the
// variable "Response".
int BuildPrintReport(BmObject* object, JsArgList*, JsEnvironment*, const JsSourcePos&,
                     BmVariant* out) {
  XmDoc* doc = Self(object);
  JsEnvironment env;
  if (int status = MakeDocScopeChain(&env, doc)) return status;
  if (doc->Form == nullptr || doc->Form->comboForm == nullptr) return RaiseError("No combo form");
  auto* run = GetDocScriptHooks().run_combo_page;
  if (run == nullptr) return kStatusNotSupported;
  BmBlock block;
  // The response keeps the address of block, so block is declared first and outlives it.
  auto* response = new JsPageResponse(&block, BmStr::FromText("text/xml"));
  BmVariant value;
  value.SetObject(response);
  int status = env.AddVariable(MemberNameTable().InternText("Response"), value, 1);
  if (status == 0) status = run(doc->Form->comboForm, &env);
  // Released before the status is tested, so the failing and the successful path both give up this
  // reference.
  response->Release();
  if (status != 0) return status;
  const BmStr dbg = JoinPath(GetAppDirectoryPath(), BmStr::FromText("dbg"));
  // The copy is written only where the application directory already has a dbg folder, and a
  // failed write does not affect the result.
  if (IsDirectoryPath(dbg.Text())) {
    (void)WriteBlockToFile(JoinPath(dbg, BmStr::FromText("combo_print_res.xmp")),
                           block);  // a debugging copy
  }
  BmStr text;
  // Detaching comes last because it takes the text out of the block, which the debugging copy
  // above still needs.
  block.DetachStr(&text);
  out->SetString(text);
  return 0;
}

}  // namespace

// The table is built on the first call, so start-up code can fill it without depending on the
// order in which static objects are initialised. Callers get the shared object itself, not a copy.
DocScriptHooks& GetDocScriptHooks() {
  static DocScriptHooks hooks;
  return hooks;
}

// Tries the getter table, then the flags, then the top element's name. Built-in names therefore
// win: a top element called "Url" is hidden by the getter, while one called "order" can be read as
// a property. A handler that answers kStatusNoMember lets the search go on.
int XmDoc::GetProperty(uint64_t atom, BmVariant* out) {
  if (getters.Find(atom) != nullptr) {
    const int status = GetByTable(getters, this, atom, out);
    if (status != kStatusNoMember) return status;
  }
  const int flag = GetFlag(this, atom, out);
  if (flag != kStatusNoMember) return flag;
  XmElem* top = TopElem();
  if (top != nullptr && top->FormElem->name == atom) {
    SetObjectWithRef(out, top);
    return 0;
  }
  return kStatusNoMember;
}

// A name in the setter table is settled there, whatever its handler answers. A name that can only
// be read, such as DocID, reaches SetFlag and comes back as kStatusNoMember.
int XmDoc::SetProperty(uint64_t atom, const BmVariant& value) {
  if (setters.Find(atom) != nullptr) return SetByTable(setters, this, atom, value);
  return SetFlag(this, atom, value);
}

// A built-in method comes first. An unknown name, or a handler that answers kStatusNoMember,
// passes the call on to the form's methods.
int XmDoc::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                      const JsSourcePos& position, BmVariant* result) {
  if (JsMethodFn method = methods.Lookup(atom)) {
    // Handlers read args->count without a null test, so a call without arguments gets an empty
    // list here.
    VariantArray none;
    const int status = method(this, args != nullptr ? args : &none, env, position, result);
    if (status != kStatusNoMember) return status;
  }
  return CallFormMethod(atom, args, env, result);
}

// Methods are looked up first, so a name held as both would count as a method. is_method is
// written only when the answer is true and must not be read after false.
bool XmDoc::HasMember(uint64_t atom, bool* is_method) {
  if (methods.Find(atom) != nullptr) {
    *is_method = true;
    return true;
  }
  // GetFlag is used only for its status, so the value it reads is thrown away.
  BmVariant unused;
  const bool flag = GetFlag(this, atom, &unused) != kStatusNoMember;
  if (getters.Find(atom) != nullptr || setters.Find(atom) != nullptr || flag) {
    *is_method = false;
    return true;
  }
  return false;
}

// A handler becomes visible to scripts only through its row here. The text is the name scripts use
// and may differ from the function's, as in FindExtDataElemByFieldID.
void RegisterXmDocMembers() {
  constexpr std::pair<const char*, NativeMemberHandler> kGetters[] = {
      {"TopElem", &GetTopElem},
      {"Url", &GetUrl},
      {"DocID", &GetDocId},
      {"ObjectID", &GetObjectId},
      {"FormUrl", &GetFormUrl},
      {"Form", &GetForm},
      {"LastSavedData", &GetLastSavedData},
      {"HasWriteAccess", &GetHasWriteAccess},
      {"ActiveThreadIsRunning", &GetActiveThreadIsRunning},
      {"OptScreen", &GetOptScreen},
  };
  for (const auto& [name, fn] : kGetters) MemberHandlerTable::Insert(&getters, name, fn);
  // Only these two names need code to be set. The writable flags are handled by SetFlag and need
  // no entry.
  MemberHandlerTable::Insert(&setters, "Url", &SetUrl);
  MemberHandlerTable::Insert(&setters, "ObjectID", &SetObjectId);
  constexpr std::pair<const char*, JsMethodFn> kMethods[] = {
      {"SubElem", &SubElem},
      {"TopOrChildElem", &TopOrChildElem},
      {"FindExtDataElemByFieldID", &FindExtDataElemByFieldId},
      {"SetChanged", &SetChanged},
      {"SetCached", &SetCached},
      {"RemoveFromCache", &RemoveFromCache},
      {"SetShared", &SetShared},
      {"Save", &Save},
      {"SaveToUrl", &SaveToUrl},
      {"SaveToStream", &SaveToStream},
      {"LoadFromLds", &LoadFromLds},
      {"SaveToLds", &SaveToLds},
      {"BindToDb", &BindToDb},
      {"BindToDbObjectType", &BindToDbObjectType},
      {"UpdateValues", &UpdateValues},
      {"Reload", &Reload},
      {"MakeReport", &MakeReport},
      {"EvalThread", &EvalThread},
      {"KillActiveThread", &KillActiveThread},
      {"BuildPrintReport", &BuildPrintReport},
  };
  for (const auto& [name, fn] : kMethods) methods.Add(name, fn);
}
