// Code libraries and web services of an application: registered libraries
// of its code collection, code-library documents of its databases' shared
// lists, libraries named by URL, web-service documents by request path.
#include <cstring>

#include "app/app_setting_values.h"
#include "app/xm_application.h"
#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "documents/code_library_doc.h"
#include "documents/xm_doc.h"
#include "forms/xm_form.h"
#include "scriptlib/js_code_library.h"
#include "storage/xm_db.h"

namespace {

int RaiseUnknownLibrary(uint64_t name_atom) {
  BmStr name = MemberNameTable().GetName(name_atom);
  return RaiseError(StrConcatText("Unknown code library: ", name));
}

// Steps 2 and 3 of a library document: filled on first use, then fetched
// anew when its source changed. The reference on doc passes to *out; on
// failure it is released.
int LoadAndFetch(XmDoc* doc, XmDoc** out) {
  *out = nullptr;
  if (int status = LoadCodeLibraryEntry(doc)) {
    doc->Release();
    return status;
  }
  if (int status = FetchCodeLibrary(doc, out)) {
    *out = nullptr;
    doc->Release();  // a failed fetch leaves the reference with the caller
    return status;
  }
  return 0;
}

}  // namespace

XmDoc* XmApplication::FindCodeLibraryDoc(uint64_t name_atom) {
  const uint64_t db_count = databases.DbCount();
  for (uint64_t i = 0; i < db_count; ++i) {
    XmDb* db = databases.DbAt(i);
    const uint64_t count = db->sharedDocs.Count();
    for (uint64_t j = 0; j < count; ++j) {
      XmDoc* doc = db->sharedDocs.At(j);
      if (doc != nullptr && doc->TopElemName == name_atom && doc->TryAddRef()) return doc;
    }
  }
  return nullptr;
}

int XmApplication::GetCodeLibraryDoc(uint64_t name_atom, XmDoc** out) {
  *out = nullptr;
  XmDoc* doc = FindCodeLibraryDoc(name_atom);
  if (doc == nullptr) return RaiseUnknownLibrary(name_atom);
  return LoadAndFetch(doc, out);
}

int XmApplication::GetCodeLibrary(uint64_t name_atom, JsCodeLibrary** library, XmElem** element) {
  *library = nullptr;
  *element = nullptr;
  if (JsCodeLibrary* found = codeLibraries->FindLibraryRef(name_atom)) {
    *library = found;
    return 0;
  }
  XmDoc* doc = FindCodeLibraryDoc(name_atom);
  if (doc == nullptr) return RaiseUnknownLibrary(name_atom);
  XmDoc* current = nullptr;
  if (int status = LoadAndFetch(doc, &current)) return status;
  XmElem* top = current->TopElem();
  if (top != nullptr) top->AddRef();
  current->Release();
  if (top == nullptr) return RaiseUnknownLibrary(name_atom);
  *element = top;
  return 0;
}

int XmApplication::ResolveCodeLibrary(const BmStr& reference, JsCodeLibrary** library,
                                      XmElem** element) {
  *library = nullptr;
  *element = nullptr;
  if (reference.IsEmpty()) return RaiseError("Empty library name");
  if (reference.EndsWith(".xml") || reference.EndsWith(".js") || reference.EndsWith(".bs")) {
    BmUrl url;
    if (int status = url.Parse(reference.Text(), ProgramFolderUrl())) return status;
    return LoadCodeLibrary(url, element);
  }
  const uint64_t atom = MemberNameTable().Intern(reference);
  if (atom == NameAtomTable::kNoAtom) return 5;
  return GetCodeLibrary(atom, library, element);
}

XmDoc* XmApplication::FindWebServiceDoc(const BmStr& path) {
  // The registry's entries never move: a snapshot of the count walks them
  // as the shared lock would.
  const uint64_t db_count = databases.DbCount();
  for (uint64_t i = 0; i < db_count; ++i) {
    XmDb* db = databases.DbAt(i);
    std::lock_guard<std::recursive_mutex> guard(db->sharedDocsLock);
    const uint64_t count = db->sharedDocs.Count();
    for (uint64_t j = 0; j < count; ++j) {
      XmDoc* doc = db->sharedDocs.At(j);
      if (doc == nullptr || doc->Form == nullptr) continue;
      const BmStr& service = doc->Form->webServicePath;
      if (service.length == path.length &&
          std::memcmp(service.Text(), path.Text(), path.length) == 0) {
        return doc;
      }
    }
  }
  return nullptr;
}
