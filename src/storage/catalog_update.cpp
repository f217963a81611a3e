/*
 * Keeps the catalogs of a database in step with its object documents when these are saved, rebuilt
 * or deleted. A saved document is tested against each catalog's criteria, then built into a record
 * or handed to the catalog's own build method. A deletion removes the records and notes the id in
 * catalogs of deleted documents. Form handlers run as script in a fresh environment with the
 * source and target bound as variables. One catalog's failure does not keep the others from being
 * visited, and the first failure is returned.
 */
#include "storage/catalog_update.h"

#include <shared_mutex>

#include "base/local_time.h"
#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "documents/xm_doc.h"
#include "elements/elem_expr.h"
#include "elements/elem_factory.h"
#include "elements/elem_tree_ops.h"
#include "forms/form_registry.h"
#include "forms/form_settings.h"
#include "forms/xm_form.h"
#include "script/js_environment.h"
#include "script/js_standard_environments.h"
#include "storage/object_doc_url.h"
#include "storage/url_checks.h"
#include "storage/xm_catalog.h"
#include "storage/xm_db.h"
#include "storage/xm_db_registry.h"

namespace {

// Null both for a catalog without a form and for a handler the form does not define, so callers
// need a single test.
const XmFormElem* Handler(const XmCatalog* catalog, CatalogHandler which) {
  return catalog->form != nullptr ? catalog->form->catalogHandlers[which] : nullptr;
}

// Does nothing once *status holds a failure. Callers can therefore bind several variables in a row
// and check the status once, before they run the method.
void BindVariable(JsEnvironment* env, const char* name, const BmVariant& value, int* status) {
  if (*status == 0)
    *status = env->AddVariable(MemberNameTable().InternText(name), BmVariant(value), 0);
}

BmVariant ObjectOrNull(BmObject* object) {
  BmVariant value;
  if (object != nullptr) {
    value.SetObject(object);
  } else {
    value.SetNull();
  }
  return value;
}

BmVariant IntegerValue(int64_t n) {
  BmVariant value;
  value.SetInteger(n);
  return value;
}

// Match methods see the document-definition object only.
int MakeMatchEnvironment(JsEnvironment* env) {
  if (int status = env->Init(&GlobalEnvironment())) return status;
  // Without a document-definition object the method simply runs with the global environment alone;
  // that is no error.
  if (BmObject* doc_def = DocDefObject()) return env->scopeObjects.Append(doc_def);
  return 0;
}

// Every failure counts as "no match", so a match method that breaks leaves the document out of the
// catalog and does not fail the update.
bool RunMatch(const XmFormElem* method, XmDoc* doc) {
  if (method == nullptr || !method->expr) return false;
  JsEnvironment env;
  int status = MakeMatchEnvironment(&env);
  BindVariable(&env, "SrcDoc", ObjectOrNull(doc), &status);
  BmVariant value;
  if (status == 0) status = method->expr->RunToScalar(&env, &value);
  if (status != 0) return false;
  bool result = false;
  const int converted = value.ToBool(&result);
  ReleaseValueObject(value);
  if (converted != 0) {
    // Adds the method's name and position to the error's call stack, since the conversion ran
    // outside the method's own code.
    PushCallStackFrame(converted, method->expr->Position(), 0, method->name);
    return false;
  }
  return result;
}

// Build methods: the document-definition object, the global scope objects
// and, for record methods, the record as the last scope object and this.
int RunBuild(const XmFormElem* method, XmElem* record, XmDoc* doc) {
  JsEnvironment env;
  int status = MakeDocScopeChain(&env, record);
  BindVariable(&env, "SrcDoc", ObjectOrNull(doc), &status);
  BmVariant value;
  if (status == 0) status = method->expr->RunToScalar(&env, &value);
  ReleaseValueObject(value);
  return status;
}

// False for a catalog that is filled only through its extended build method. RemoveDocFromCatalog
// then deletes nothing by id and leaves the work to the extended delete method.
bool HasOwnCriteria(const XmCatalog* catalog) {
  return catalog->form != nullptr &&
         (catalog->form->objectName != 0 || Handler(catalog, kCatalogMatchDocType) != nullptr ||
          Handler(catalog, kCatalogMatchDoc) != nullptr);
}

// Null when the catalog has no record element as well as when none could be made. The callers
// answer 5 to both.
XmElem* NewRecord(XmCatalog* catalog) {
  return catalog->recordElem != nullptr ? Instantiate(catalog->recordElem, nullptr, 1) : nullptr;
}

int SetRecordChild(XmElem* record, const char* name, const BmVariant& value) {
  XmElem* child = record->FindChildByName(MemberNameTable().InternText(name));
  if (child == nullptr) return RaiseError(StrConcatText("Unknown field: ", BmStr::FromText(name)));
  return child->SetValue(value);
}

// Hands record to the catalog; on failure the record is released here.
int StoreRecord(XmCatalog* catalog, XmElem* record, bool rebuild_only) {
  // On 0 the record has passed to the catalog and must not be released here. Cached query results
  // for this catalog are dropped only then, since a failed store gives no reason to.
  if (int status = catalog->ProcessRecord(record, rebuild_only)) {
    record->Release();
    return status;
  }
  if (auto drop = GetCatalogUpdateHooks().drop_xquery_cache_entries) drop(catalog->name);
  return 0;
}

// Makes the record in a fixed order: id, content, before-save method, store. A failure at any step
// skips the rest and releases the record.
int BuildRecord(XmCatalog* catalog, XmDoc* doc, const BmVariant& id, bool rebuild_only,
                bool before_save) {
  XmElem* record = NewRecord(catalog);
  if (record == nullptr) return 5;
  // Set before the build method runs, so that the method already finds the id in its record.
  int status = SetRecordChild(record, "id", id);
  const XmFormElem* on_build = Handler(catalog, kCatalogOnBuild);
  // A build method replaces the plain copy entirely. With neither a method nor a top element, the
  // record carries just its id.
  if (status == 0 && on_build != nullptr && on_build->expr) {
    status = RunBuild(on_build, record, doc);
  } else if (status == 0 && doc->TopElem() != nullptr) {
    AssignElemOptions options;
    options.CopyMethodValues = 1;
    status = AssignElemTree(record, doc->TopElem(), options);
    // The copy brings the document's id along; the record keeps its own.
    if (status == 0) status = SetRecordChild(record, "id", id);
  }
  const XmFormElem* before = Handler(catalog, kCatalogOnCatalogBeforeSave);
  // Runs on the finished content, so it can adjust what either branch above put there.
  if (status == 0 && before_save && before != nullptr && before->expr) {
    status = RunBuild(before, record, doc);
  }
  if (status != 0) {
    record->Release();
    return status;
  }
  return StoreRecord(catalog, record, rebuild_only);
}

void LogFailure(const char* what, XmCatalog* catalog, XmDoc* doc, int status) {
  BmStr line = StrConcatText(what, MemberNameTable().GetName(catalog->name));
  line = StrConcat(StrConcat(line, StrConcatText(" ", doc->Url.ToText())),
                   StrConcatText(" ", FailureTextOf(status)));
  WriteLogLine("tarvo", line.Text(), 0);
}

// Walks db's catalogs, holding the list lock only to read each entry, so
// catalog code may save documents (and come back here) meanwhile.
template <typename Visit>
void WalkCatalogs(XmDb* db, Visit visit) {
  // The count is read again in each round, so a catalog appended during a visit is visited too.
  for (uint64_t i = 0;; ++i) {
    XmCatalog* catalog = nullptr;
    {
      std::unique_lock<std::shared_mutex> guard(db->catalogListLock);
      if (i >= db->catalogs.Count()) return;
      catalog = db->catalogs.At(i);
    }
    // The lock is released by now. A visit that saved a document under it would come back to the
    // same lock and wait for itself.
    visit(catalog);
  }
}

// With the statuses 0, 5 and 3 in that order, *first ends as 5.
void Remember(int* first, int status) {
  if (*first == 0 && status != 0) *first = status;
}

}  // namespace

BmStr FailureTextOf(int status) {
  BmErrorInfo* error = CurrentErrorFor(status);
  return error != nullptr ? error->GetFullDesc() : GetFailureText(status);
}

CatalogUpdateHooks& GetCatalogUpdateHooks() {
  static CatalogUpdateHooks hooks;
  return hooks;
}

// Decides on the document's type alone; DocMatches then looks at the single document. The tests
// run from the most to the least specific, and the first that applies gives the answer.
bool DocTypeMatches(XmCatalog* catalog, XmDoc* doc) {
  const XmForm* form = catalog->form;
  if (form == nullptr) return false;
  // With the object model on, a catalog that has an extended build method is served only through
  // DocTypeExtMatches.
  if (ObjectModel && Handler(catalog, kCatalogOnBuildExt) != nullptr) return false;
  // When the form names an object and the document has a form, comparing the names settles it and
  // no match method is run.
  if (form->objectName != 0 && doc->Form != nullptr) {
    return doc->Form->topElem != nullptr && doc->Form->topElem->name == form->objectName;
  }
  // With the object model on, the database "trash" takes documents of any type that get this far.
  if (ObjectModel && catalog->database != nullptr && catalog->database->name.length == 5 &&
      std::char_traits<char>::compare(catalog->database->name.Text(), "trash", 5) == 0) {
    return true;
  }
  if (Handler(catalog, kCatalogMatchDocType) == nullptr) {
    // Without a type method, a catalog that has a document method passes here, and that method
    // decides next in DocMatches. With neither, nothing matches.
    return Handler(catalog, kCatalogMatchDoc) != nullptr;
  }
  return RunMatch(Handler(catalog, kCatalogMatchDocType), doc);
}

bool DocMatches(XmCatalog* catalog, XmDoc* doc) {
  const XmFormElem* match = Handler(catalog, kCatalogMatchDoc);
  // No method means that every document of the matching type belongs to the catalog.
  return match == nullptr || RunMatch(match, doc);
}

bool DocTypeExtMatches(XmCatalog* catalog, XmDoc* doc) {
  const XmForm* form = catalog->form;
  if (form == nullptr) return false;
  // Rejects only when both names are known and differ. A document without a form goes on to the
  // tests below.
  if (form->objectName != 0 && doc->Form != nullptr && doc->Form->topElem != nullptr &&
      doc->Form->topElem->name != form->objectName) {
    return false;
  }
  // The extended match method has the last word. Without it, a plain type method rules the
  // extended build out; otherwise having an extended build method is enough.
  if (const XmFormElem* ext = Handler(catalog, kCatalogMatchDocTypeExt)) return RunMatch(ext, doc);
  if (Handler(catalog, kCatalogMatchDocType) != nullptr) return false;
  return Handler(catalog, kCatalogOnBuildExt) != nullptr;
}

int ProcessDocInCatalog(XmCatalog* catalog, XmDoc* doc, int64_t id, bool rebuild_only) {
  return BuildRecord(catalog, doc, IntegerValue(id), rebuild_only, true);
}

int ProcessDocInCatalogById(XmCatalog* catalog, XmDoc* doc, const BmVariant& id,
                            bool rebuild_only) {
  // Unlike ProcessDocInCatalog, this takes an id of any value type and does not run the
  // before-save method.
  return BuildRecord(catalog, doc, id, rebuild_only, false);
}

// No record is made here: the method receives the catalog as DestCatalog and does the storing
// itself. A catalog without such a method answers 0.
int ProcessDocInCatalogExt(XmCatalog* catalog, XmDoc* doc, bool rebuild_only) {
  const XmFormElem* method = Handler(catalog, kCatalogOnBuildExt);
  if (method == nullptr || !method->expr) return 0;
  JsEnvironment env;
  int status = MakeDocScopeChain(&env, nullptr);
  BindVariable(&env, "DestCatalog", ObjectOrNull(catalog), &status);
  BmVariant flag;
  flag.SetBool(rebuild_only);
  BindVariable(&env, "DestRebuildOnly", flag, &status);
  BindVariable(&env, "SrcDoc", ObjectOrNull(doc), &status);
  BmVariant value;
  if (status == 0) status = method->expr->RunToScalar(&env, &value);
  // Released on failure as well, when the value may still be empty.
  ReleaseValueObject(value);
  if (status == 0) {
    if (auto drop = GetCatalogUpdateHooks().drop_xquery_cache_entries) drop(catalog->name);
  }
  return status;
}

int RemoveDocFromCatalog(XmCatalog* catalog, int64_t id) {
  // The result of the delete is dropped, so the status returned comes from the extended delete
  // method alone, or is 0 without one.
  if (HasOwnCriteria(catalog)) {
    // Catalogs that cannot delete answer 3 here; the record stays.
    (void)catalog->DeleteRecordsByKey(IntegerValue(id), MemberNameTable().InternText("id"));
  }
  const XmFormElem* method = Handler(catalog, kCatalogOnDeleteExt);
  if (method == nullptr || !method->expr) return 0;
  JsEnvironment env;
  int status = MakeDocScopeChain(&env, nullptr);
  BindVariable(&env, "SrcDocID", IntegerValue(id), &status);
  BindVariable(&env, "DestCatalog", ObjectOrNull(catalog), &status);
  BmVariant value;
  if (status == 0) status = method->expr->RunToScalar(&env, &value);
  ReleaseValueObject(value);
  return status;
}

int AddDeletedDocRecord(XmCatalog* catalog, int64_t id) {
  XmElem* record = NewRecord(catalog);
  if (record == nullptr) return 5;
  BmVariant now;
  now.SetDate(GetCurDate());
  int status = SetRecordChild(record, "id", IntegerValue(id));
  if (status == 0) status = SetRecordChild(record, "del_date", now);
  if (status != 0) {
    record->Release();
    return status;
  }
  // As in StoreRecord, the catalog keeps the record on 0 and the reference is dropped here
  // otherwise.
  if ((status = catalog->ProcessRecord(record, false)) != 0) record->Release();
  return status;
}

int UpdateDocCatalogs(XmDoc* doc, bool rebuild_only) {
  // Saving a catalog's own document must not feed catalogs again. Remote documents and those
  // without an object id are likewise left with 0.
  if (doc->Form != nullptr && doc->Form->catalog) return 0;
  if (UrlIsRemote(doc->Url)) return 0;
  int64_t id = 0;
  if (GetObjectDocId(doc->Url, &id) != 0) return 0;
  XmDb* db = nullptr;
  if (int status = CurrentDbRegistry().ObtainDb(doc->Url.host, &db)) return status;
  int first = 0;
  Ref<BmErrorInfo> first_error;
  // Logs each failure but keeps only the first status, together with a reference to its error
  // object, because later failures replace the thread's current error.
  auto note = [&](int status, const char* what, XmCatalog* catalog) {
    if (status == 0) return;
    LogFailure(what, catalog, doc, status);
    if (first != 0) return;
    first = status;
    first_error = Ref<BmErrorInfo>::Share(CurrentErrorFor(status));
  };
  WalkCatalogs(db, [&](XmCatalog* catalog) {
    if (rebuild_only && !catalog->needsRebuild) return;
    // The document exists again, so its record among the deleted ones is taken out.
    if (catalog->form != nullptr && catalog->form->deletedDocsCatalog) {
      (void)RemoveDocFromCatalog(catalog, id);  // a deletion record needs no update
      return;
    }
    if (catalog->form != nullptr && catalog->form->objectCatalog) return;
    if (DocTypeMatches(catalog, doc)) {
      if (DocMatches(catalog, doc)) {
        // A document of the right type that no longer matches loses its record. A rebuild pass
        // skips this removal.
        note(ProcessDocInCatalog(catalog, doc, id, rebuild_only), "ProcessDocInCatalog() failed. ",
             catalog);
      } else if (!rebuild_only) {
        (void)RemoveDocFromCatalog(catalog, id);
      }
    }
    // Independent of the test above, so one catalog may take the document both ways.
    if (DocTypeExtMatches(catalog, doc)) {
      note(ProcessDocInCatalogExt(catalog, doc, rebuild_only), "ProcessDocInCatalogExt() failed. ",
           catalog);
    }
  });
  // A rebuild changes no document, so there is nothing new for the full-text queue.
  if (!rebuild_only) {
    if (auto queue = GetCatalogUpdateHooks().queue_doc_ft_update) queue(doc);
  }
  // Later failures replaced the current error: the caller sees the first.
  if (first == 8 && first_error) return RaiseError(first_error->GetFullDesc());
  return first;
}

// Tells each catalog concerned, then the global handler for deleted documents, then the full-text
// queue. A failure in one step does not skip the next.
int RemoveDocFromCatalogs(const BmUrl& doc_url) {
  if (UrlIsRemote(doc_url)) return 0;
  int64_t id = 0;
  uint64_t type = 0;
  if (GetObjectDocId(doc_url, &id, &type) != 0) return 0;
  XmDb* db = nullptr;
  if (int status = CurrentDbRegistry().ObtainDb(doc_url.host, &db)) return status;
  int first = 0;
  WalkCatalogs(db, [&](XmCatalog* catalog) {
    if (catalog->form != nullptr && catalog->form->deletedDocsCatalog) {
      (void)AddDeletedDocRecord(catalog, id);  // the deletion itself succeeded
      return;
    }
    // With the object model on, a catalog tied to another object type is skipped. Type 0 means
    // tied to none, so such a catalog is always asked.
    if (!ObjectModel || catalog->objectType == 0 || catalog->objectType == type) {
      Remember(&first, RemoveDocFromCatalog(catalog, id));
    }
  });
  // The reference held here keeps the handler alive while it runs. It gets the URL and the id, not
  // the document.
  if (const Ref<XmFormElem> handler = DeletedObjectDocHandler(); handler && handler->expr) {
    JsEnvironment env;
    int status = MakeMatchEnvironment(&env);
    BmVariant url_text;
    url_text.SetString(doc_url.ToText());
    BindVariable(&env, "SrcDocUrl", url_text, &status);
    BindVariable(&env, "SrcDocID", IntegerValue(id), &status);
    BmVariant value;
    if (status == 0) status = handler->expr->RunToScalar(&env, &value);
    ReleaseValueObject(value);
    // Counts only when no catalog failed before it.
    Remember(&first, status);
  }
  if (auto queue = GetCatalogUpdateHooks().queue_doc_ft_delete) queue(doc_url);
  return first;
}
