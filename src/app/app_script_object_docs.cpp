// Document methods of the application script object: dynamic elements,
// documents opened as private or shared copies, from text or as new
// documents of a form, the shared list looked up, listed and replaced,
// documents deleted and moved, UI documents and documents registered with
// their database.
#include <cstring>
#include <mutex>

#include "app/app_setting_values.h"
#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/name_atom_table.h"
#include "base/t_read_buf_file.h"
#include "base/thread_error.h"
#include "doc_def_member_rows.h"
#include "documents/doc_delete.h"
#include "documents/doc_list.h"
#include "documents/doc_load_options.h"
#include "documents/xm_doc.h"
#include "elements/elem_dynamic.h"
#include "elements/xm_elem.h"
#include "forms/form_registry.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "script/js_array.h"
#include "storage/object_doc_url.h"
#include "util/name_value_list.h"

namespace {

// The answer of a fetched document: a listed one gains the caller's
// reference (the list keeps its own); a private one is handed over.
int SetDocResult(BmVariant* out, XmDoc* doc) {
  if (doc->Listed) doc->AddRef();
  out->SetObject(doc);
  return 0;
}

// Opens url with options, the option text of args[1] applied when given.
int OpenWith(const BmUrl& url, TFile* stream, DocLoadOptions options, JsArgList* args,
             const JsSourcePos& position, XmDoc** out) {
  if (args->count >= 2) {
    const BmUrl base = BmUrl::FromAtom(position.source);
    if (int status = ParseLoadOptions(&options, (*args)[1]->ToStr(), base)) return status;
  }
  return FetchDoc(url, stream, DocOpenParams(), options, out);
}

int OpenUrlArgument(JsArgList* args, const JsSourcePos& position, const DocLoadOptions& options,
                    BmVariant* result) {
  if (args->count < 1) return 16;
  BmUrl url;
  if (int status = ResolveUrlArgument(*(*args)[0], position, &url)) return status;
  XmDoc* doc = nullptr;
  if (int status = OpenWith(url, nullptr, options, args, position, &doc)) return status;
  return SetDocResult(result, doc);
}

DocLoadOptions SharedListOptions() {
  DocLoadOptions options;
  options.DocsCache = 1;
  options.AllowInlineForm = 1;
  return options;
}

int CreateDynamicElem(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                      BmVariant* result) {
  if (args->count < 1) return 16;
  const uint64_t name = MemberNameTable().Intern((*args)[0]->ToStr());
  if (name == NameAtomTable::kNoAtom) return 5;
  int32_t type = kFormElemRecord;
  if (args->count >= 2) {
    const BmStr text = (*args)[1]->ToStr();
    if (ParseFormElemType(View(text), &type) != 0) {
      return RaiseInvalidArgument(2);
    }
  }
  XmElem* element = NewDynamicElem(nullptr, name, type);
  if (element == nullptr) return 5;
  result->SetObject(element);
  return 0;
}

int OpenDoc(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos& position,
            BmVariant* result) {
  return OpenUrlArgument(args, position, DocLoadOptions(), result);
}

int FetchDocMethod(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos& position,
                   BmVariant* result) {
  return OpenUrlArgument(args, position, SharedListOptions(), result);
}

int ObtainUiDoc(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos& position,
                BmVariant* result) {
  if (args->count < 1) return 16;
  BmUrl url;
  if (int status = ResolveUrlArgument(*(*args)[0], position, &url)) return status;
  XmDoc* doc = nullptr;
  if (int status = FetchDoc(url, nullptr, DocOpenParams(), DocLoadOptions(), &doc)) {
    return status;
  }
  return SetDocResult(result, doc);
}

int OpenDocFromStr(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos& position,
                   BmVariant* result) {
  if (args->count < 1) return RaiseError("Argument required.");
  const BmStr text = (*args)[0]->ToStr();
  auto* stream = new TReadBufFile(text.Text(), text.length);  // text outlives the load
  XmDoc* doc = nullptr;
  const int status = OpenWith(BmUrl::Empty(), stream, DocLoadOptions(), args, position, &doc);
  stream->Release();
  if (status != 0) return status;
  return SetDocResult(result, doc);
}

int OpenNewDoc(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos& position,
               BmVariant* result) {
  if (args->count < 1) return 16;
  BmUrl url;
  if (!(*args)[0]->ToStr().IsEmpty()) {
    if (int status = ResolveUrlArgument(*(*args)[0], position, &url)) return status;
  }
  bool separate = false;
  if (args->count >= 2) {
    NameValueList options;
    if (ParseOptionText((*args)[1]->ToStr(), &options) != 0) return RaiseError("Invalid options.");
    separate = IsSettingOn(options, "separate");
  }
  // Counted: the document holds the form from here on, and a form
  // dropped from the list later goes with its last document.
  Ref<XmForm> form;
  if (!url.scheme.IsEmpty()) {
    if (int status = FetchForm(url, nullptr, &form)) return status;
  }
  XmDoc* doc = nullptr;
  if (int status = CreateNewDoc(form.get(), &doc, separate, BmUrl::Empty())) return status;
  result->SetObject(doc);
  return 0;
}

// The listed document of the URL argument with a reference added, or null.
int FindListed(JsArgList* args, const JsSourcePos& position, XmDoc** out) {
  *out = nullptr;
  if (args->count < 1) return 16;
  BmUrl url;
  if (int status = ResolveUrlArgument(*(*args)[0], position, &url)) return status;
  DocList& list = GetCurrentApplication()->sharedDocs;
  std::lock_guard<std::recursive_mutex> guard(list.lock);
  XmDoc* doc = FindCachedDoc(url);
  if (doc != nullptr) doc->AddRef();
  *out = doc;
  return 0;
}

int GetCachedDoc(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos& position,
                 BmVariant* result) {
  XmDoc* doc = nullptr;
  if (int status = FindListed(args, position, &doc)) return status;
  if (doc == nullptr) return 4;
  result->SetObject(doc);
  return 0;
}

int GetOptCachedDoc(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos& position,
                    BmVariant* result) {
  XmDoc* doc = nullptr;
  if (int status = FindListed(args, position, &doc)) return status;
  if (doc != nullptr) result->SetObject(doc);
  return 0;
}

// The document of an element value: its form element must be a form.
int ArgumentDoc(const BmVariant& value, XmDoc** out) {
  BmObject* object = nullptr;
  if (int status = value.ToObjectOfClass("XmElem", &object)) return status;
  auto* element = static_cast<XmElem*>(object);
  if (element->FormElem->type != kFormElemForm) return RaiseError("Argument is not  a document");
  *out = static_cast<XmDoc*>(element);
  return 0;
}

int ReplaceCachedDoc(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos& position,
                     BmVariant*) {
  if (args->count < 2) return 16;
  BmUrl url;
  if (int status = ResolveUrlArgument(*(*args)[0], position, &url)) return status;
  XmDoc* doc = nullptr;
  if (int status = ArgumentDoc(*(*args)[1], &doc)) return status;
  XmApplication* app = GetCurrentApplication();
  DocList& list = app->sharedDocs;
  // Lock order: documents, then the database list, then one database's.
  std::lock_guard<std::recursive_mutex> guard(list.lock);
  for (XmDoc*& entry : list.docs) {
    if (entry == doc || !entry->Url.Equals(url)) continue;
    XmDoc* old = entry;
    doc->AddRef();
    doc->Listed = 1;
    entry = doc;
    old->Listed = 0;
    app->ReplaceDbDoc(old, doc);
    old->Release();
    break;
  }
  return 0;
}

// Documents still loading are left out: a script must not work on a
// document whose load has not ended.
int GetAllCachedDocs(BmObject*, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant* result) {
  JsArray* docs = JsArray::New();
  if (docs == nullptr) return 5;
  DocList& list = GetCurrentApplication()->sharedDocs;
  std::lock_guard<std::recursive_mutex> guard(list.lock);
  for (XmDoc* doc : list.docs) {
    if (doc->Loading) continue;
    BmVariant value;
    value.SetObject(doc);
    if (int status = docs->AppendCopy(value)) {
      docs->Release();
      return status;
    }
  }
  result->SetObject(docs);
  return 0;
}

int DeleteDocMethod(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos& position,
                    BmVariant*) {
  if (args->count < 1) return 16;
  BmUrl url;
  if (int status = ResolveUrlArgument(*(*args)[0], position, &url)) return status;
  bool strict = false;
  if (args->count >= 2) {
    if (int status = (*args)[1]->ToBool(&strict)) return status;
  }
  // The document layer's deletion, as every other road takes it: catalog
  // records, large fields, secondary objects, the trash and OnDelete. A
  // strict deletion skips the trash. No request is asked for access.
  return DeleteDoc(url, strict, nullptr, false);
}

int MoveDoc(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos& position, BmVariant*) {
  if (args->count < 2) return 16;
  BmUrl source;
  BmUrl destination;
  if (int status = ResolveUrlArgument(*(*args)[0], position, &source)) return status;
  if (int status = ResolveUrlArgument(*(*args)[1], position, &destination)) return status;
  XmDoc* doc = nullptr;
  if (int status = FetchDoc(source, nullptr, DocOpenParams(), DocLoadOptions(), &doc)) {
    return status;
  }
  doc->Url = destination;
  const int saved = SaveDoc(doc);
  doc->Release();
  if (saved != 0) return saved;
  if (int status = source.Put(nullptr)) {
    (void)destination.Put(nullptr);  // the source's failure is the answer
    return status;
  }
  return 0;
}

// Only a document root may be saved: an element inside one has no URL of
// its own.
int UpdateUiDoc(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  if (args->count < 1) return 16;
  const BmVariant& value = *(*args)[0];
  if (!value.IsObject() || value.object == nullptr || !value.object->IsClass("XmElem")) return 3;
  auto* element = static_cast<XmElem*>(value.object);
  if (element->FormElem->type != kFormElemForm) return 3;
  return SaveDoc(static_cast<XmDoc*>(element));
}

int RegisterSharedDoc(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos& position,
                      BmVariant* result) {
  if (args->count < 1) return 16;
  BmUrl url;
  if (int status = ResolveUrlArgument(*(*args)[0], position, &url)) return status;
  if (!SchemeIs(url, "x-local") && !SchemeIs(url, "x-app")) return 3;
  DocLoadOptions options = SharedListOptions();
  options.NoWait = 1;
  XmDoc* doc = nullptr;
  if (int status = FetchDoc(url, nullptr, DocOpenParams(), options, &doc)) return status;
  GetCurrentApplication()->RegisterDbDoc(doc);
  return SetDocResult(result, doc);
}

using namespace doc_def_access;
constexpr DocDefMethodRow kDocsMethods[] = {
    {"CreateDynamicElem", CreateDynamicElem, kApplication},
    {"OpenDoc", OpenDoc, kUnrestricted},
    {"OpenDocFromStr", OpenDocFromStr, kApplication},
    {"OpenNewDoc", OpenNewDoc, kUnrestricted},
    {"FetchDoc", FetchDocMethod, kUnrestricted},
    {"GetCachedDoc", GetCachedDoc, kUnrestricted},
    {"GetOptCachedDoc", GetOptCachedDoc, kUnrestricted},
    {"ReplaceCachedDoc", ReplaceCachedDoc, kUnrestricted},
    {"GetAllCachedDocs", GetAllCachedDocs, kUnrestricted},
    {"DeleteDoc", DeleteDocMethod, kUnrestricted},
    {"MoveDoc", MoveDoc, kUnrestricted},
    {"ObtainUiDoc", ObtainUiDoc, kUnrestricted},
    {"UpdateUiDoc", UpdateUiDoc, kUnrestricted},
    {"RegisterSharedDoc", RegisterSharedDoc, kUnrestricted},
};

}  // namespace

void RegisterDocDefDocumentMethods(JsMethodTable* methods) { InsertDocDefRows(methods, kDocsMethods); }
