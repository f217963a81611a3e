// The script face of documents: the getter, setter and method tables of
// XmDoc (xm_doc_script.cpp), filled once by RegisterXmDocMembers before
// any script runs, and what those members ask of the layers above.
#pragma once

#include <cstdint>

#include "base/bm_str.h"

class FormComboTree;
class JsEnvironment;
class XmDoc;
class XmStorageProvider;

void RegisterXmDocMembers();

// Set once at start-up by their owners; tests set fakes. Unset entries
// answer 3 (the service is absent).
struct DocScriptHooks {
  // A new document id of the database (storage).
  int (*obtain_new_doc_id)(const BmStr& db_name, uint64_t* id) = nullptr;
  // Obtains the database and finds its object type of that name: 0 with
  // its OWN-ID-SPACE flag, 4 when not registered (storage).
  int (*find_object_type)(const BmStr& db_name, const BmStr& type_name,
                          bool* own_id_space) = nullptr;
  // The remote data service's provider (LoadFromLds, SaveToLds).
  XmStorageProvider* (*lds_provider)() = nullptr;
  // Runs the page code of the document form's combo form in env (which
  // binds "Response") (print forms).
  int (*run_combo_page)(FormComboTree* combo_form, JsEnvironment* env) = nullptr;
};

DocScriptHooks& GetDocScriptHooks();
