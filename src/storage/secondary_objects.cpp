/*
 * Rebuilds the documents that depend on a saved object, and deletes them when the object is
 * deleted. Both entry points walk the same path: resolve the object type, bring its catalog in
 * step when the type is file-stored, drop cached queries, then handle the base twin and the
 * secondary types. BuildDependent and DeleteDependent work on one dependent document, whose URL
 * they derive from the source's id. Saving a dependent goes through SaveDoc and so comes back to
 * UpdateAllSecondaryObjects for that document.
 */
#include "storage/secondary_objects.h"

#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/runtime_hooks.h"
#include "base/status_code.h"
#include "documents/doc_delete.h"
#include "documents/storage_services.h"
#include "documents/xm_doc.h"
#include "elements/elem_expr.h"
#include "elements/elem_tree_ops.h"
#include "forms/form_expr.h"
#include "forms/xm_form.h"
#include "name_atom.h"
#include "script/js_environment.h"
#include "storage/catalog_update.h"
#include "storage/object_doc_url.h"
#include "storage/object_names.h"
#include "storage/storage_provider_lookup.h"
#include "storage/url_checks.h"
#include "storage/xm_catalog.h"
#include "storage/xm_db.h"
#include "storage/xm_db_registry.h"
#include "storage/xm_file_storage_provider.h"

namespace {

// Either mark is enough: a form with a MATCH-OBJECT counts as secondary even when it names no
// primary object.
bool IsSecondary(const XmForm* form) { return form->hasPrimaryObject || form->matchObject; }

// The first failure of a loop over dependent types, with its text.
struct FirstFailure {
  int status = 0;
  BmStr text;
  void Note(int failed) {
    if (status != 0 || failed == 0) return;
    status = failed;
    // The text is taken now because work on the next dependent type may replace the current error
    // before Result runs.
    text = FailureTextOf(failed);
  }
  int Result() const {
    // Only a raised status carries a text that has to be made current again; other codes speak for
    // themselves.
    if (status == kStatusRaised) return RaiseError(text);
    return status;
  }
};

void LogSecondaryFailure(const char* what, uint64_t type_name, int status) {
  BmStr line = StrConcatText(what, MemberNameTable().GetName(type_name));
  line = StrConcat(StrConcat(line, BmStr::FromText(". ")), FailureTextOf(status));
  WriteLogLine("tarvo", line.Text(), 0);
}

// Null unless the top element has a method of this name with an expression; BuildDependent takes
// null as the order to copy by name instead.
const XmFormElem* CodeMember(const XmForm* form, const char* name) {
  const XmFormElem* member = form->topElem->ChildByAtom(Atom(name));
  return member != nullptr && member->IsMethod() && member->expr ? member : nullptr;
}

// Builds a document of target's form from source (the member's script, or
// a copy by name) and saves it under target's URL with source's id.
int BuildDependent(XmDoc* source, bool never_saved, ObjectTypeEntry* target,
                   const XmFormElem* build, uint64_t derived_name) {
  // Read before anything is created, so a source without an object id fails with nothing to
  // release.
  BmVariant id;
  if (int status = ParseObjectDocUrlId(source->Url, &id)) return status;
  XmDoc* built = nullptr;
  if (int status = CreateNewDoc(target->form, &built, false, BmUrl())) return status;
  XmElem* top = built->TopElem();
  int status = 0;
  if (build != nullptr) {
    JsEnvironment env;
    status = MakeDocScopeChain(&env, top);
    BmVariant src;
    if (source->TopElem() != nullptr) {
      src.SetObject(source->TopElem());
    } else {
      // The script finds "SrcObject" defined even when the source has no top element; it is null
      // then.
      src.SetNull();
    }
    if (status == 0) status = env.AddVariable(Atom("SrcObject"), src, 0);
    // The script works by filling the built document, which is its scope; its result value is not
    // used, and no copy by name is made beside it.
    if (status == 0) status = build->expr->RunDiscardResult(&env);
  } else if (source->TopElem() != nullptr) {
    AssignElemOptions options;
    options.CopyMethodValues = 1;
    status = AssignElemTree(top, source->TopElem(), options);
  }
  // Only a base twin comes with a derived_name; UpdateDocSecondaryObject passes 0 and skips this
  // block.
  if (status == 0 && derived_name != 0) {
    BmVariant on;
    on.SetBool(true);
    // For a derived type named "manager" the twin gets is_derived and is_manager set to true, each
    // only if its form has such a child.
    for (const BmStr& flag : {BmStr::FromText("is_derived"),
                              StrConcatText("is_", MemberNameTable().GetName(derived_name))}) {
      if (XmElem* child = top->FindChildByName(Atom(flag.Text()))) {
        if ((status = child->SetValue(on)) != 0) break;
      }
    }
    // The twin is saved with the source's switches, so a save that turned the actions off for the
    // source turns them off here too.
    built->RunActionOnBeforeSave = source->RunActionOnBeforeSave;
    built->RunActionOnSave = source->RunActionOnSave;
  }
  if (status == 0) {
    // SetIdFromUrl needs the URL made just before it. Both come after the build, so that neither
    // the script nor the copy has the last word on the document's id.
    MakeObjectDocUrl(&built->Url, source->Url.host, MemberNameTable().GetName(target->name), id);
    built->SetIdFromUrl();
    built->NeverSaved = never_saved ? 1 : 0;
    status = SaveDoc(built);
  }
  built->Release();
  return status;
}

int DeleteDependent(const BmUrl& url, ObjectTypeEntry* target, bool from_cluster) {
  BmVariant id;
  if (int status = ParseObjectDocUrlId(url, &id)) return status;
  BmUrl dependent;
  MakeObjectDocUrl(&dependent, url.host, MemberNameTable().GetName(target->name), id);
  return DeleteDoc(dependent, true, nullptr, from_cluster);
}

void DropQueryCache(ObjectTypeEntry* type) {
  auto* drop = GetCatalogUpdateHooks().drop_xquery_cache_entries;
  if (drop != nullptr && type->catalog != nullptr) drop(type->catalog->name);
}

// Decides how the id is read from the URL and which catalog call is used. A catalog without a
// record or "id" element counts as one with integer ids.
bool StringIdCatalog(ObjectTypeEntry* type) {
  if (type->catalog == nullptr || type->catalog->recordElem == nullptr) return false;
  const XmFormElem* id = type->catalog->recordElem->ChildByAtom(Atom("id"));
  return id != nullptr && id->type == kFormElemString;
}

int RemoveFromObjectTypeCatalog(const BmUrl& url, ObjectTypeEntry* type) {
  if (type->catalog == nullptr) return 0;
  BmVariant id;
  if (StringIdCatalog(type)) {
    // A URL without a readable id can have no record under it, so this is a success and the
    // deletion goes on.
    if (ParseObjectDocUrlId(url, &id) != 0) return 0;
  } else {
    int64_t number = 0;
    if (GetObjectDocId(url, &number) != 0) return 0;
    id.SetInteger(number);
  }
  return type->catalog->DeleteRecordsByKey(id, Atom("id"));
}

// Tells file-stored types by the identity of the one provider instance.
bool FileStored(ObjectTypeEntry* type) {
  return type->provider == XmFileStorageProvider::Instance();
}

}  // namespace

int MatchesSecondaryType(XmDoc* doc, ObjectTypeEntry* secondary, bool* matches) {
  *matches = false;
  const FormExpr* match = secondary->form->matchObject.get();
  if (match == nullptr) {
    *matches = true;
    return 0;
  }
  JsEnvironment env;
  if (int status = MakeDocScopeChain(&env, doc->TopElem())) return status;
  BmVariant value;
  if (int status = match->RunToScalar(&env, &value)) return status;
  *matches = value.kind == kKindBool && value.boolean != 0;
  return 0;
}

int UpdateDocSecondaryObject(XmDoc* doc, bool never_saved, ObjectTypeEntry* secondary) {
  return BuildDependent(doc, never_saved, secondary,
                        CodeMember(secondary->form, "OnSecondaryBuild"), 0);
}

int RemoveDocSecondaryObject(const BmUrl& url, ObjectTypeEntry* secondary) {
  // The primary's own cluster job deletes its secondary objects on every
  // node; one job each would send them twice.
  return DeleteDependent(url, secondary, true);
}

int ProcessInObjectTypeCatalog(XmDoc* doc, bool rebuilding, ObjectTypeEntry* type) {
  if (type->catalog == nullptr) return 0;
  if (StringIdCatalog(type)) {
    BmVariant id;
    // Without a readable id there is no key to file a record under; the document is passed over
    // with success.
    if (ParseObjectDocUrlId(doc->Url, &id) != 0) return 0;
    return ProcessDocInCatalogById(type->catalog, doc, id, rebuilding);
  }
  int64_t id = 0;
  if (GetObjectDocId(doc->Url, &id) != 0) return 0;
  return ProcessDocInCatalog(type->catalog, doc, id, rebuilding);
}

int UpdateAllSecondaryObjects(XmDoc* doc) {
  // Catalog and list documents, remote URLs and URLs without a registered type end with 0 here, so
  // that saving them does not fail for want of dependents.
  if (doc->Form != nullptr && (doc->Form->catalog || doc->Form->docList)) return 0;
  if (UrlIsRemote(doc->Url)) return 0;
  ObjectTypeEntry* type = GetUrlObjectType(doc->Url);
  if (type == nullptr) return 0;
  XmDb* db = nullptr;
  if (int status = CurrentDbRegistry().ObtainDb(doc->Url.host, &db)) return status;
  if (FileStored(type)) {
    // A catalog failure ends the call at once, whereas failures of dependents below are collected
    // so that one bad type does not stop the others.
    if (int status = ProcessInObjectTypeCatalog(doc, false, type)) return status;
  }
  // Cached query results may rest on the record just changed, so they go before any dependent
  // script runs.
  DropQueryCache(type);
  FirstFailure first;
  XmForm* form = type->form;
  if (form->baseObject != 0 && form->baseObjectAutoBuild) {
    if (ObjectTypeEntry* base = db->FindObjectType(form->baseObject)) {
      first.Note(BuildDependent(doc, false, base, CodeMember(form, "OnBaseBuild"), type->name));
    }
  }
  // Saving a secondary object leads back here through SaveDoc. Without this test, two types naming
  // each other as primary would rebuild each other without end.
  if (!IsSecondary(form)) {
    for (ObjectTypeEntry* secondary : db->objectTypes) {
      if (!secondary->form->hasPrimaryObject || secondary->form->primaryObject != type->name) {
        continue;
      }
      bool matches = false;
      if (int status = MatchesSecondaryType(doc, secondary, &matches)) {
        // Unknown is not "no": the secondary object stays as it is.
        LogSecondaryFailure("MATCH-OBJECT failed, secondary object kept. ", secondary->name,
                            status);
        first.Note(status);
        continue;
      }
      // The document may have matched at an earlier save and still have its secondary object from
      // then, so "no match" calls for a deletion rather than a skip.
      if (!matches) {
        (void)RemoveDocSecondaryObject(doc->Url, secondary);  // none may exist
        continue;
      }
      if (int status = UpdateDocSecondaryObject(doc, false, secondary)) {
        LogSecondaryFailure("UpdateDocSecondaryObject() failed. ", secondary->name, status);
        first.Note(status);
      }
    }
  }
  return first.Result();
}

int RemoveAllSecondaryObjects(XmDoc* doc) {
  ObjectTypeEntry* type = GetUrlObjectType(doc->Url);
  if (type == nullptr) return 0;
  XmDb* db = nullptr;
  if (int status = CurrentDbRegistry().ObtainDb(doc->Url.host, &db)) return status;
  if (FileStored(type)) {
    // Done first, so a failure here returns before any dependent document has been deleted.
    if (int status = RemoveFromObjectTypeCatalog(doc->Url, type)) return status;
  }
  DropQueryCache(type);
  FirstFailure first;
  XmForm* form = type->form;
  if (form->baseObject != 0 && form->baseObjectAutoBuild) {
    if (ObjectTypeEntry* base = db->FindObjectType(form->baseObject)) {
      first.Note(DeleteDependent(doc->Url, base, true));
    }
  }
  if (!IsSecondary(form)) {
    for (ObjectTypeEntry* secondary : db->objectTypes) {
      if (!secondary->form->hasPrimaryObject || secondary->form->primaryObject != type->name) {
        continue;
      }
      bool matches = false;
      // Unlike in the update, a failing expression is logged but not noted, so it does not turn
      // the result into a failure.
      if (int status = MatchesSecondaryType(doc, secondary, &matches)) {
        LogSecondaryFailure("MATCH-OBJECT failed, secondary object kept. ", secondary->name,
                            status);
        continue;
      }
      // Nothing to delete for a document that does not match: UpdateAllSecondaryObjects removes
      // the secondary object when a save finds no match.
      if (!matches) continue;
      if (int status = RemoveDocSecondaryObject(doc->Url, secondary)) {
        LogSecondaryFailure("RemoveDocSecondaryObject() failed. ", secondary->name, status);
        first.Note(status);
      }
    }
  }
  // 0 when every dependent was handled or passed over, otherwise the first failure noted, with its
  // own text.
  return first.Result();
}

void InstallSecondaryObjectServices() {
  StorageServices& services = GetStorageServices();
  services.update_secondary_objects = &UpdateAllSecondaryObjects;
  services.remove_secondary_objects = &RemoveAllSecondaryObjects;
}
