// Code-library methods of the application script object: libraries opened
// as documents, as root elements or as unregistered library objects,
// registered in the application's collection and found by namespace, and
// the design files the desktop client preloads.
#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/name_atom_table.h"
#include "doc_def_member_rows.h"
#include "documents/code_library_doc.h"
#include "documents/doc_load_options.h"
#include "documents/xm_doc.h"
#include "elements/xm_elem.h"
#include "scriptlib/js_code_library.h"

namespace {

// The library's document (one reference for the caller): an ".xml" file
// as a private copy that may begin with an inline form, anything else
// built from the library's script.
int OpenLibraryDoc(JsArgList* args, const JsSourcePos& position, XmDoc** out) {
  *out = nullptr;
  // *out is already null at this point, so the early returns below leave the caller with a null
  // document and nothing to release.
  if (args->count < 1) return 16;
  BmUrl url;
  if (int status = ResolveUrlArgument(*(*args)[0], position, &url)) return status;
  // The path alone decides: "lib/a.xml" is fetched as an XML document, while "lib/a.js" goes to
  // OpenCodeLibraryDoc.
  if (url.path.EndsWith(".xml")) {
    DocLoadOptions options;
    options.AllowInlineForm = 1;
    return FetchDoc(url, nullptr, DocOpenParams(), options, out);
  }
  return OpenCodeLibraryDoc(url, out);
}

// Gives the script the whole document, where OpenCodeLib opens it the same way and gives only its
// root element. Nothing is released here, because the reference from OpenLibraryDoc becomes the
// script's.
int OpenCodeLibDoc(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos& position,
                   BmVariant* result) {
  XmDoc* doc = nullptr;
  if (int status = OpenLibraryDoc(args, position, &doc)) return status;
  result->SetObject(doc);  // the reference it was made with
  return 0;
}

// The document is only a step on the way to its root, so its reference is dropped before
// returning, whether or not there is a root.
int OpenCodeLib(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos& position,
                BmVariant* result) {
  XmDoc* doc = nullptr;
  if (int status = OpenLibraryDoc(args, position, &doc)) return status;
  XmElem* top = doc->TopElem();
  if (top != nullptr) {
    // The root gets a reference of its own before the document's is released below. In the other
    // order the release could free the element the script is about to receive.
    top->AddRef();
    result->SetObject(top);
  } else {
    // A document without a root element gives null with status 0 and not an error.
    result->SetNull();
  }
  doc->Release();
  return 0;
}

// Makes a library object for the caller alone and does not add it to the application's
// codeLibraries, so two calls with one URL give two separate objects. RegisterCodeLibrary is the
// method for shared use.
int OpenCodeLibrary(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos& position,
                    BmVariant* result) {
  if (args->count < 1) return 16;
  BmUrl url;
  if (int status = ResolveUrlArgument(*(*args)[0], position, &url)) return status;
  JsCodeLibrary* library = JsCodeLibrary::New();
  if (library == nullptr) return 5;
  // If the source cannot be added, the new object is released here, so the script does not see a
  // library without its source.
  if (int status = library->AddSourceFile(url)) {
    library->Release();
    return status;
  }
  result->SetObject(library);
  return 0;
}

// Returns undefined and not the library. A script that wants the object asks GetOptCodeLibrary for
// it by namespace afterwards.
int RegisterCodeLibrary(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos& position,
                        BmVariant* result) {
  if (args->count < 1) return 16;
  BmUrl url;
  if (int status = ResolveUrlArgument(*(*args)[0], position, &url)) return status;
  if (int status = GetCurrentApplication()->codeLibraries->RegisterLibrary(url)) return status;
  result->SetUndefined();
  return 0;
}

// The argument is a namespace and not a URL, so it is interned to the atom the collection is
// searched by. An unknown namespace gives undefined with status 0, which lets scripts probe for a
// library.
int GetOptCodeLibrary(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                      BmVariant* result) {
  if (args->count < 1) return 16;
  const uint64_t atom = MemberNameTable().Intern((*args)[0]->ToStr());
  JsCodeLibrary* library = GetCurrentApplication()->codeLibraries->FindLibraryRef(atom);
  if (library == nullptr) {
    result->SetUndefined();
  } else {
    // The reference obtained by FindLibraryRef passes to the result, so no Release follows.
    result->SetObject(library);
  }
  return 0;
}

// Resolves the URL and appends it to the current application's list. This method opens no file, so
// a URL that leads nowhere does not show up here.
int RegisterPreloadedDesignUrl(BmObject*, JsArgList* args, JsEnvironment*,
                               const JsSourcePos& position, BmVariant* result) {
  if (args->count < 1) return 16;
  BmUrl url;
  if (int status = ResolveUrlArgument(*(*args)[0], position, &url)) return status;
  if (int status = GetCurrentApplication()->preloadedDesignUrls.Append(url)) return status;
  result->SetUndefined();
  return 0;
}

using namespace doc_def_access;
// Every row has the class kUnrestricted, the two that register included.
constexpr DocDefMethodRow kLibsMethods[] = {
    {"OpenCodeLib", OpenCodeLib, kUnrestricted},
    {"OpenCodeLibDoc", OpenCodeLibDoc, kUnrestricted},
    {"OpenCodeLibrary", OpenCodeLibrary, kUnrestricted},
    {"RegisterCodeLibrary", RegisterCodeLibrary, kUnrestricted},
    {"GetOptCodeLibrary", GetOptCodeLibrary, kUnrestricted},
    {"RegisterPreloadedDesignUrl", RegisterPreloadedDesignUrl, kUnrestricted},
};

}  // namespace

// Called with the script object's method table; the functions above have no other way out of this
// file.
void RegisterDocDefLibraryMethods(JsMethodTable* methods) { InsertDocDefRows(methods, kLibsMethods); }
