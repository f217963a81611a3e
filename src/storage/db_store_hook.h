// Binding a database's store hook: the hook document and its METHOD
// elements, looked up by name and checked for their parameter counts.
//
// The binding is the external contract of hook storage: a hook document
// written against it declares every function its group needs (the object
// model decides which group) with the listed number of PARAMs. Running the
// functions belongs to their callers (the application runs Init when it
// creates the database).
#pragma once

#include "util/bm_url.h"

class XmDbSpec;

// Opens the document at url (private, one reference kept in
// spec->hookDoc; an earlier document is released) and stores each hook
// function in spec->hookMethods as it is found. A missing function raises
// "No '<name>' property defined.", a wrong PARAM count "Wrong number of
// arguments in '<name>' property." or "... method."; both answer 8 with the
// functions found so far left in place. The load's failure changes nothing.
// Success marks the hook declared. Init is not run here.
[[nodiscard]] int BindDbStoreHook(XmDbSpec* spec, const BmUrl& url);
