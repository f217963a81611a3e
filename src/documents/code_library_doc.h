// Code libraries as documents: an XML library is an ordinary document; a
// script library (".js", ".bs") gets a form built from the script, whose
// top element is named after the file and whose METHODs are the script's
// functions, and a new document of that form stands for it.
//
// Library entries are placeholder documents in a database's shared list
// (a URL, no top element until first use). With REFRESH-SHARED-DOCS on a
// changed library file makes FetchCodeLibrary build a replacement that
// keeps the element values and takes the entry's place in the list.
//
// The application's form list and each database's shared list keep their
// own locks; the database's is held only while an entry is swapped.
#pragma once

#include "base/bm_str.h"
#include "base/ref.h"
#include "util/bm_url.h"

class XmDoc;
class XmElem;
class XmForm;

// The name of a script library's top element: the path without its
// three-letter suffix, after the last '/', after the first '_'
// ("/lib/ab_common.js" gives "common"; a trailing '/' or '_' gives "").
BmStr CodeLibraryName(const BmStr& path);

// The top element of the library at url (a reference for the caller):
// ".xml" through FetchDoc, ".js" and ".bs" as script libraries (suffixes
// compared case-sensitively); any other URL raises "Invalid library file
// type".
[[nodiscard]] int LoadCodeLibrary(const BmUrl& url, XmElem** out);
// A new document (the caller's) of the script's form, which is built,
// bound and added to the form list on first use, and refreshed later.
[[nodiscard]] int OpenCodeLibraryDoc(const BmUrl& url, XmDoc** out);
// The form to use instead of form: a rebuilt one, swapped into the form
// list, when REFRESH-SHARED-DOCS is on and the script file is newer than
// the form; otherwise form itself. *out counts its form.
[[nodiscard]] int RefreshCodeLibraryForm(XmForm* form, Ref<XmForm>* out);
// Fills an entry on first use. An entry with a top element or whose
// loading flag is set is left alone; the flag stays set after a failed
// load, so the load is not tried again.
[[nodiscard]] int LoadCodeLibraryEntry(XmDoc* entry);
// The entry to use: entry itself, or (REFRESH-SHARED-DOCS on, library file
// changed) a rebuilt document with the entry's element values that has
// replaced it in the database's shared list. The caller's reference on
// entry passes to the result.
[[nodiscard]] int FetchCodeLibrary(XmDoc* entry, XmDoc** out);
