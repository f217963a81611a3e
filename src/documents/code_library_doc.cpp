/*
 * Builds, opens and refreshes script and XML libraries as documents. OpenCodeLibraryDoc looks in
 * the form list first, has BuildLibraryForm make and bind a form when none is listed, and wraps
 * the form in a new document; LoadCodeLibrary and LoadCodeLibraryEntry reach scripts through it
 * and other libraries through FetchDoc. Refreshing compares a file's modification time with the
 * time kept in the form, then swaps the form in the form list or, in FetchCodeLibrary, the
 * document in the database's shared list. Since forms and entries are shared, a replacement is
 * built completely before it takes the old one's place.
 */
#include "documents/code_library_doc.h"

#include <cstring>
#include <mutex>

#include "base/date_time.h"
#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "documents/doc_load_options.h"
#include "documents/storage_services.h"
#include "documents/xm_doc.h"
#include "elements/doc_load_options.h"
#include "elements/elem_tree_ops.h"
#include "forms/form_binding.h"
#include "forms/form_registry.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "scriptlib/js_code_library.h"
#include "util/url_scheme_table.h"

namespace {

bool IsScriptPath(const BmStr& path) { return path.EndsWith(".js") || path.EndsWith(".bs"); }

// The file behind url is there and newer than known.
bool FileIsNewer(const BmUrl& url, const DateTime& known) {
  // A file that cannot be read or reports no time counts as unchanged, so the loaded library stays
  // in use while its file is missing. Equal times are not newer either.
  UrlResourceInfo info;
  if (url.StatFile(&info) != 0 || !info.hasModTime) return false;
  return CompareDateTimes(info.modTime, known) > 0;
}

// A new script-library form (the caller's reference), bound to its script
// and listed in the form list.
int BuildLibraryForm(const BmUrl& form_url, const BmUrl& library_url, uint64_t top_name,
                     XmForm** out) {
  *out = nullptr;
  XmForm* form = XmForm::New();
  if (form == nullptr) return 5;
  XmFormElem* top = XmFormElem::New(kFormElemRecord, form);
  if (top == nullptr || form->children.Append(top) != 0) {
    // A top that could not be appended is released on its own; once appended, later failures
    // release only the form.
    if (top != nullptr) top->Release();
    form->Release();
    return 5;
  }
  top->name = top_name;
  form->topElem = top;
  form->url = form_url;
  form->codeLibUrl = library_url;
  // Binding comes before AddFormToCache, so a script that fails to bind is not left in the form
  // list.
  if (int status = BindCodeLibraryToForm(form)) {
    form->Release();
    return status;
  }
  AddFormToCache(form);
  *out = form;
  return 0;
}

// Needs an entry with a form; FetchCodeLibrary returns early for entries without one.
bool LibraryChanged(const XmDoc* entry) {
  const XmForm* form = entry->Form;
  return form->codeLibWatched && form->codeLibUrl.scheme.length != 0 &&
         FileIsNewer(form->codeLibUrl, form->codeLibTime);
}

bool FormFileChanged(const XmDoc* entry) {
  const XmForm* form = entry->Form;
  return form->formFileExists && FileIsNewer(form->url, form->formFileTime);
}

// The replacement of a changed entry (the caller's reference).
int RebuildEntry(XmDoc* entry, XmDoc** out) {
  *out = nullptr;
  // An entry that is not ".js" and has a scheme is fetched again by its own URL; the rest are
  // rebuilt from the script URL kept in the old form.
  if (!entry->Url.path.EndsWith(".js") && entry->Url.scheme.length != 0) {
    DocLoadOptions options;
    options.AllowInlineForm = 1;
    XmDoc* doc = nullptr;
    if (int status = FetchDoc(entry->Url, nullptr, DocOpenParams(), options, &doc)) return status;
    if (doc->Listed) doc->AddRef();  // a listed document is borrowed
    *out = doc;
    return 0;
  }
  XmForm* old_form = entry->Form;
  // The old top name is carried over instead of derived again from the path, so the rebuilt top
  // element is still found under the same name.
  uint64_t top_name = old_form->topElem != nullptr ? old_form->topElem->name : 0;
  XmForm* form = nullptr;
  if (int status = BuildLibraryForm(old_form->codeLibUrl, old_form->codeLibUrl, top_name, &form)) {
    return status;
  }
  // Reached only once the new form is built and listed; a failed build has returned above.
  RemoveCachedForm(old_form);
  int status = CreateNewDoc(form, out, false, BmUrl::Empty());
  form->Release();
  // CreateNewDoc was given an empty URL; the entry's URL lets the replacement answer for the same
  // library.
  if (status == 0) (*out)->Url = entry->Url;
  return status;
}

}  // namespace

// Narrows the range [begin, end) in place. For "x_y_z.js" (8 bytes) end is 5, no '/' moves begin,
// and the first '_' at 1 moves it to 2, giving "y_z": later underscores stay in the name.
BmStr CodeLibraryName(const BmStr& path) {
  // A shorter path would put end before begin; exactly three bytes give an empty name.
  if (path.length < 3) return BmStr();
  const char* begin = path.data;
  const char* end = path.data + path.length - 3;
  for (const char* p = end; p > begin; --p) {
    if (p[-1] == '/') {
      begin = p;
      break;
    }
  }
  // Searched only after the last '/', so an underscore in a directory name does not cut the name.
  const void* underscore = memchr(begin, '_', end - begin);
  if (underscore != nullptr) begin = static_cast<const char*>(underscore) + 1;
  BmStr name;
  if (name.AssignBytes(begin, end - begin) != 0) return BmStr();
  return name;
}

int LoadCodeLibrary(const BmUrl& url, XmElem** out) {
  *out = nullptr;
  XmDoc* doc = nullptr;
  if (url.path.EndsWith(".xml")) {
    if (int status = FetchDoc(url, nullptr, DocOpenParams(), DocLoadOptions(), &doc)) {
      return status;
    }
    // Gives this function a count of its own, so the one Release below fits listed and unlisted
    // documents alike.
    if (doc->Listed) doc->AddRef();
  } else if (IsScriptPath(url.path)) {
    if (int status = OpenCodeLibraryDoc(url, &doc)) return status;
  } else {
    return RaiseError("Invalid library file type");
  }
  XmElem* top = doc->TopElem();
  // Taken before the document is released, which may destroy the tree that holds top.
  if (top != nullptr) top->AddRef();
  doc->Release();
  if (top == nullptr) return RaiseError("No top elem defined in form");
  *out = top;
  return 0;
}

int OpenCodeLibraryDoc(const BmUrl& url, XmDoc** out) {
  *out = nullptr;
  // The form is shared between calls, but each call gets a new document of it.
  if (Ref<XmForm> cached = FindCachedFormRef(url)) {
    Ref<XmForm> current;
    if (int status = RefreshCodeLibraryForm(cached.get(), &current)) return status;
    return CreateNewDoc(current.get(), out, false, BmUrl::Empty());
  }
  XmForm* form = nullptr;
  uint64_t top_name = MemberNameTable().Intern(CodeLibraryName(url.path));
  if (int status = BuildLibraryForm(url, url, top_name, &form)) return status;
  int status = CreateNewDoc(form, out, false, BmUrl::Empty());
  form->Release();  // the form list keeps it
  return status;
}

int RefreshCodeLibraryForm(XmForm* form, Ref<XmForm>* out) {
  *out = Ref<XmForm>::Share(form);
  // The file is looked up only when refreshing is on and the form is watched, which spares a file
  // access on the usual path.
  if (!RefreshSharedDocs() || !form->codeLibWatched ||
      !FileIsNewer(form->codeLibUrl, form->codeLibTime)) {
    return 0;
  }
  uint64_t top_name = form->topElem != nullptr ? form->topElem->name : 0;
  XmForm* rebuilt = nullptr;
  // Keeps the form's own URL, which may differ from the script's.
  if (int status = BuildLibraryForm(form->url, form->codeLibUrl, top_name, &rebuilt)) {
    return status;
  }
  RemoveCachedForm(form);
  *out = Ref<XmForm>::Adopt(rebuilt);
  return 0;
}

int LoadCodeLibraryEntry(XmDoc* entry) {
  if (entry->TopElem() != nullptr || entry->Loading) return 0;
  // Set before loading, so a load that comes back to this entry returns at once instead of
  // recursing.
  entry->Loading = 1;  // also after a failure: a failed library is not loaded again
  XmDoc* loaded = nullptr;
  if (entry->Url.path.EndsWith(".js")) {
    if (int status = OpenCodeLibraryDoc(entry->Url, &loaded)) return status;
  } else {
    DocLoadOptions options;
    options.NoExpressions = 1;
    if (int status = FetchDoc(entry->Url, nullptr, DocOpenParams(), options, &loaded)) {
      return status;
    }
    if (loaded->Listed) loaded->AddRef();
  }
  // The entry takes the form first, because the elements moved in below were made from that form.
  if (int status = entry->SetForm(loaded->Form)) {
    loaded->Release();
    return status;
  }
  for (XmElem* child : entry->Children) child->Release();
  entry->Children.Free();
  // After the swap loaded holds the entry's emptied array, so releasing it leaves the moved
  // elements alone.
  std::swap(entry->Children.data, loaded->Children.data);
  std::swap(entry->Children.count, loaded->Children.count);
  // The moved elements still name loaded as parent, and it is released below.
  for (XmElem* child : entry->Children) child->Parent = entry;
  entry->TopElemName = loaded->TopElemName;
  entry->Loading = 0;
  loaded->Release();
  return 0;
}

// On failure the caller keeps its reference on entry, and *out still names entry.
int FetchCodeLibrary(XmDoc* entry, XmDoc** out) {
  *out = entry;
  if (!RefreshSharedDocs() || entry->Form == nullptr) return 0;
  const bool form_changed = FormFileChanged(entry);
  if (!form_changed && !LibraryChanged(entry)) return 0;
  // The changed form file is read again: the listed form would be reused.
  if (form_changed) RemoveCachedForm(entry->Form);
  XmDoc* replacement = nullptr;
  if (int status = RebuildEntry(entry, &replacement)) return status;
  XmElem* old_top = entry->TopElem();
  XmElem* new_top = replacement->TopElem();
  if (old_top != nullptr && new_top != nullptr) {
    // Copies the old values into the new tree, so state that scripts stored in the library
    // survives the rebuild.
    if (int status = AssignElemTree(new_top, old_top, AssignElemOptions())) {
      replacement->Release();
      return status;
    }
  }
  const BmUrl& db_url =
      entry->Form->codeLibUrl.host.length != 0 ? entry->Form->codeLibUrl : entry->Url;
  // A URL without a host names no database, so there is no list to swap in
  // (obtaining one would make a database without a name).
  BmObject* db = nullptr;
  if (db_url.host.length != 0) {
    if (int status = ObtainDb(db_url.host, &db)) {
      replacement->Release();
      return status;
    }
  }
  // The database's list now holds the replacement's reference and let go
  // of the entry's (unless the application's document list still has it).
  if (db != nullptr && ReplaceSharedDoc(db, entry, replacement)) {
    if (!entry->Listed) entry->Release();
    replacement->AddRef();
  }
  entry->Release();  // the caller's
  *out = replacement;
  return 0;
}
