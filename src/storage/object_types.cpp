// Registration of object types with the object model: the id rules, the
// completed form, the generated catalog form and the type's catalog and
// storage. A type is listed only once its catalog and provider exist, so a
// failed registration leaves nothing half-registered behind.
#include "storage/object_types.h"

#include <string_view>

#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/runtime_hooks.h"
#include "base/status_code.h"
#include "base/str_view.h"
#include "base/thread_error.h"
#include "documents/document_hooks.h"
#include "documents/save_hooks.h"
#include "elements/elem_expr.h"
#include "elements/xm_elem.h"
#include "forms/form_expr.h"
#include "forms/form_registry.h"
#include "forms/form_settings.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "name_atom.h"
#include "script/js_environment.h"
#include "storage/catalog_kinds.h"
#include "storage/catalog_update.h"
#include "storage/object_names.h"
#include "storage/own_ft_search.h"
#include "storage/storage_provider_lookup.h"
#include "storage/store_hook_call.h"
#include "storage/xm_catalog.h"
#include "storage/xm_db.h"
#include "storage/xm_db_spec.h"
#include "storage/xm_file_storage_provider.h"
#include "storage/xm_short_storage.h"

namespace {

// The form reader's MAX-LEN of plain strings with the object model: such a
// string counts as having no MAX-LEN of its own.
constexpr uint64_t kDefaultObjectMaxLen = 255;

BmStr NameOf(uint64_t atom) { return MemberNameTable().GetName(atom); }

// Puts the form's URL in front of the failure text, so the message tells which type was refused.
// The caller gets the status of this new error, not the one passed in.
int Wrap(const XmForm& form, int status) {
  BmStr message = StrConcatText("Unable to register object type ", form.url.ToText());
  message = StrConcat(StrConcat(message, BmStr::FromText("\r\n")), FailureTextOf(status));
  return RaiseError(message);
}

int RaiseQuoted(const char* before, const BmStr& name, const char* after) {
  return RaiseError(StrConcat(StrConcatText(before, name), BmStr::FromText(after)));
}

// The parent's child list takes over the reference on success, so callers keep a plain pointer and
// release the parent, not the element.
XmFormElem* NewElem(int32_t type, XmFormElem* parent, uint64_t name) {
  XmFormElem* elem = XmFormElem::New(type, parent);
  if (elem == nullptr) return nullptr;
  elem->name = name;
  if (parent->AppendChild(elem) != 0) {
    elem->Release();
    return nullptr;
  }
  return elem;
}

// Inserts child at position of parent's children (the reference passes).
int InsertChildAt(XmFormElem* parent, uint64_t position, XmFormElem* child) {
  return parent->children.InsertAt(position, child);
}

// Fills gaps only: a title the element has of its own is never replaced.
void TakeTitles(XmFormElem* own, const XmFormElem& other) {
  if (own->title.IsEmpty()) own->title = other.title;
  if (own->colTitle.IsEmpty()) own->colTitle = other.colTitle;
}

int CheckId(XmDb* db, XmForm* form, XmFormElem** id_out) {
  XmFormElem* top = form->topElem;
  XmFormElem* id = top->ChildByAtom(Atom("id"));
  if (id == nullptr) return RaiseError("No 'id' element defined");
  id->indexed = true;
  // An id left at the default of 255 is cut to 63, while one declared with, say, 100 keeps its
  // 100.
  if (id->type == kFormElemString && id->settings.str.maxLen == kDefaultObjectMaxLen) {
    id->settings.str.maxLen = 63;
  }
  // A non-integer id needs its own ID space and also a store hook, an own storage or a storage
  // type other than the block file. An "xml-files" type therefore passes here, and
  // CreateObjectTypeStorage later gives it the short storage for its records.
  if (id->type != kFormElemInteger) {
    if (!form->ownIdSpace) return RaiseError("String ID type requires own ID space.");
    const bool hooked = db->spec != nullptr && db->spec->hookDoc != nullptr;
    if (!hooked && db->ownStorage == nullptr && form->storageType == kStorageXdb) {
      return RaiseError("String ID type requires 'single-xml' storage type.");
    }
  }
  *id_out = id;
  return 0;
}

int AddHierElements(XmForm* form, XmFormElem* id) {
  XmFormElem* top = form->topElem;
  if (form->parentIdElem == 0) form->parentIdElem = Atom("parent_id");
  XmFormElem* parent_id = top->ChildByAtom(form->parentIdElem);
  if (parent_id == nullptr) {
    return RaiseQuoted("No '", NameOf(form->parentIdElem), "' element defined");
  }
  // Parent ids hold ids of the same type, so an integer id calls for an integer parent element.
  // With a string id the parent element's type is not checked.
  if (id->type == kFormElemInteger && parent_id->type != kFormElemInteger) {
    return RaiseQuoted("'", NameOf(form->parentIdElem), "' element must be integer");
  }
  parent_id->indexed = true;
  // Both elements go into the object form itself, and this has to happen before
  // BuildObjectCatalogForm copies the top element's children into the record.
  XmFormElem* hce = NewElem(kFormElemBool, top, Atom("hce"));
  if (hce == nullptr) return kStatusOutOfMemory;
  hce->settings.boolean.nullFalse = true;
  return NewElem(kFormElemInteger, top, Atom("hlevel")) != nullptr ? 0 : kStatusOutOfMemory;
}

// The catalog form's URL: the type name in the object form's path becomes
// its plural (for "cs_" types the name without its prefix).
BmUrl CatalogFormUrl(const XmForm& object_form, const BmStr& name, const BmStr& plural) {
  BmUrl url = object_form.url;
  std::string_view find = View(name);
  std::string_view replace = View(plural);
  if (find.substr(0, 3) == "cs_") {
    find = find.size() > 3 ? find.substr(3) : std::string_view();
    replace = replace.size() > 3 ? replace.substr(3) : std::string_view();
  }
  const std::string_view path = View(url.path);
  // An empty search text, left by a type named just "cs_", would be found at position 0, so it is
  // treated as no match and the URL is returned as copied.
  const size_t at = find.empty() ? std::string_view::npos : path.find(find);
  if (at == std::string_view::npos) return url;
  // The new path is built in a separate string because the views still point into url.path, which
  // the assignment below overwrites.
  std::string text(path.substr(0, at));
  text.append(replace);
  text.append(path.substr(at + find.size()));
  (void)url.path.AssignBytes(text.data(), text.size());  // unchanged when memory runs out
  return url;
}

// A boolean child's value; false when missing or not a boolean.
bool ReadBoolChild(XmElem* record, uint64_t name, bool* out) {
  // The return value tells whether a boolean could be read, and the value itself goes to out. On
  // failure out is untouched, so callers set it beforehand and can tell "no" from "unknown".
  XmElem* child = record->FindChildByName(name);
  if (child == nullptr) return false;
  BmVariant value;
  if (child->GetValue(&value) != 0 || value.kind != kKindBool) return false;
  *out = value.boolean != 0;
  return true;
}

// The one object form whose DOC-ONLY elements stay in the short storage.
constexpr char kAttachmentTypes[] = "/vesk1_card_attachment_type.xmd";

// "single-xml": the short storage is the catalog and, unless the object
// keeps DOC-ONLY elements (which only whole documents hold), the provider.
int OpenShortStorage(XmDb* db, XmForm* object_form, XmForm* catalog_form, XmCatalog** catalog,
                     XmStorageProvider** provider) {
  // The storage starts with a reference owned here: it is released if opening fails and otherwise
  // passes to the caller through catalog.
  auto* storage = new XmShortStorage(db, catalog_form);
  if (int status = storage->Open()) {
    storage->Release();
    return status;
  }
  bool doc_only = false;
  // Only direct children of the top element count; a DOC-ONLY element nested deeper does not move
  // the documents to files.
  for (const XmFormElem* child : object_form->topElem->children) doc_only |= child->docOnly;
  // A prefix comparison: the size less one leaves out the terminating zero, and a shorter path
  // simply compares unequal.
  const bool attachment_types =
      View(object_form->url.path).substr(0, sizeof(kAttachmentTypes) - 1) == kAttachmentTypes;
  *catalog = storage;
  *provider = doc_only && !attachment_types
                  ? static_cast<XmStorageProvider*>(XmFileStorageProvider::Instance())
                  : storage;
  return 0;
}

}  // namespace

void PrepareObjectCatalogElem(XmFormElem* elem, const XmForm& catalog_form) {
  // Methods keep their script in expr too, so they must return before the lines below clear it.
  if (elem->IsMethod()) return;
  elem->expr = FormExprRef();
  elem->exprOnDemand = false;
  auto& str = elem->settings.str;
  // Applies to plain strings of "xml-files" types whose limit is 0 or the default 255. A
  // single-line string gets 63, a multiline or large one 512, and "access_token" 1024 if it is
  // multiline or large. A declared limit such as 100 stays.
  if (catalog_form.storageType == kStorageXmlFiles && elem->type == kFormElemString &&
      (str.maxLen == 0 || str.maxLen == kDefaultObjectMaxLen) && !str.binary && !str.html &&
      !str.code) {
    if (str.multiline || str.large) {
      str.maxLen = View(elem->GetName()) == "access_token" ? 1024 : 512;
    } else {
      str.maxLen = 63;
    }
  }
  for (XmFormElem* child : elem->children) PrepareObjectCatalogElem(child, catalog_form);
}

XmForm* BuildObjectCatalogForm(XmForm* object_form) {
  XmFormElem* object_top = object_form->topElem;
  const BmStr name = NameOf(object_top->name);
  const BmStr plural = PluralizeName(name);
  XmForm* form = XmForm::New();
  if (form == nullptr) return nullptr;
  form->url = CatalogFormUrl(*object_form, name, plural);
  form->catalog = true;
  form->objectCatalog = true;
  form->deletedDocsCatalog = false;
  form->hier = object_form->hier;
  form->hierDispNames = object_form->hierDispNames;
  form->parentIdElem = object_form->parentIdElem;
  form->ldsCaching = object_form->ldsCaching;
  form->ldsCachingKind = object_form->ldsCachingKind;
  form->imageUrl = object_form->imageUrl;
  form->imageUrlExpr = object_form->imageUrlExpr;
  // The handler slots point at the object form's own method elements, not at the copies made
  // below. OnBuild is taken over only for mixed forms, OnCatalogBeforeSave for both kinds.
  XmFormElem* build = object_top->ChildByAtom(Atom("OnBuild"));
  if (object_form->mixedForms && build != nullptr && build->IsMethod()) {
    form->catalogHandlers[kCatalogOnBuild] = build;
  }
  XmFormElem* before = object_top->ChildByAtom(Atom("OnCatalogBeforeSave"));
  if (before != nullptr && before->IsMethod()) {
    form->catalogHandlers[kCatalogOnCatalogBeforeSave] = before;
  }
  // Records are named after the primary object if there is one, otherwise after the type itself. A
  // mixed form without a primary object gets no name here, since its records need not share one.
  if (object_form->hasPrimaryObject) {
    form->objectName = object_form->primaryObject;
  } else if (!object_form->mixedForms) {
    form->objectName = object_top->name;
  }
  // Has to be set before the children are copied, because PrepareObjectCatalogElem picks string
  // limits by the catalog form's storage type.
  form->storageType = object_form->storageType;
  form->sourceForm = object_form;
  XmFormElem* top = NewElem(kFormElemRecord, form, Atom(plural.Text()));
  XmFormElem* record = top != nullptr ? NewElem(kFormElemRecord, top, object_top->name) : nullptr;
  if (record == nullptr) {
    form->Release();
    return nullptr;
  }
  form->topElem = top;
  record->multiplicity = kFormElemMultiple;
  record->primaryKey = Atom("id");
  record->primaryDispName = object_top->primaryDispName;
  record->externalDispName = object_top->externalDispName;
  for (XmFormElem* child : object_top->children) {
    if (child->docOnly) continue;
    XmFormElem* copy = nullptr;
    // The copy belongs to this loop until AppendChild succeeds. Cloning may fail before or after
    // it has set copy, hence the null test before the release.
    if (child->CloneInto(record, &copy, true) != 0 || record->AppendChild(copy) != 0) {
      if (copy != nullptr) copy->Release();
      form->Release();
      return nullptr;
    }
    PrepareObjectCatalogElem(copy, *form);
  }
  // Done last, so that a form abandoned half-way never enters the cache. The caller still owns the
  // reference it gets and has to release it.
  AddFormToCache(form);
  return form;
}

int XmDb::CreateObjectTypeStorage(ObjectTypeEntry* entry, XmForm* catalog_form) {
  XmForm* object_form = entry->form;
  const bool hooked = spec != nullptr && spec->hookDoc != nullptr;
  XmCatalog* catalog = nullptr;
  XmStorageProvider* provider = nullptr;
  int status = 0;
  // The first match decides: a shared database in LDS client mode, then a store hook, then the
  // database's own storage. The form's storage type matters only when none of these applies.
  if (LdsClientMode() && spec != nullptr && spec->shared) {
    status = OpenCatalogOfKind("lds", this, catalog_form, BmUrl(), entry, &catalog);
    provider = GetStorageProviderInstances().remote;
  } else if (hooked) {
    status = OpenCatalogOfKind("hook", this, catalog_form, BmUrl(), entry, &catalog);
    provider = GetStorageProviderInstances().hook;
  } else if (ownStorage != nullptr) {
    status = ownStorage->CreateCatalog(this, catalog_form, &catalog);
    if (status == 0) catalog->needsRebuild = false;
    provider = ownStorage;
  } else {
    const bool xml_files = catalog_form->storageType == kStorageXmlFiles;
    if (xml_files) catalog_form->objectCatalog = false;
    // Only the catalog form is switched; the object form keeps "xml-files". AddObjectType later
    // recognizes this case by the two forms differing. The local xml_files was read before the
    // switch and so still holds true below.
    if (xml_files && ObjectTypeHasStringIds(*entry)) catalog_form->storageType = kStorageSingleXml;
    if (catalog_form->storageType == kStorageSingleXml) {
      status = OpenShortStorage(this, object_form, catalog_form, &catalog, &provider);
      // "xml-files" documents stay files; the short storage holds records.
      if (status == 0 && xml_files) provider = XmFileStorageProvider::Instance();
    } else {
      BmUrl url;
      url.scheme.AssignText("x-local");
      url.host = name;
      url.path = StrConcat(
          StrConcatText(xml_files ? "/secondary/" : "/obj/", NameOf(catalog_form->topElem->name)),
          BmStr::FromText(".xdb"));
      status = OpenCatalogOfKind("xdb", this, catalog_form, url, entry, &catalog);
      if (status == 0) {
        // The block-file catalog serves as the provider itself. The dynamic cast crosses from one
        // base class to the other and gives null for a catalog that is not a provider.
        provider = xml_files ? XmFileStorageProvider::Instance()
                             : dynamic_cast<XmStorageProvider*>(catalog);
      }
    }
  }
  if (status != 0) return status;
  entry->catalog = catalog;
  entry->provider = provider;
  return ListCatalog(catalog);
}

int XmDb::ResolveBaseObjectType(XmForm* form) {
  // The base type has to be registered before the types built on it, as it is looked up in the
  // list of known types.
  ObjectTypeEntry* base = FindObjectType(form->baseObject);
  if (base == nullptr) return RaiseError("Unknown base object type");
  XmFormElem* base_top = base->form->topElem;
  XmFormElem* top = form->topElem;
  // A base record marks its derived type by a boolean: for a type "manager" it is "is_manager".
  // The base may lack the element, but one of another type is refused.
  const BmStr marker_name = StrConcatText("is_", NameOf(top->name));
  const uint64_t marker = Atom(marker_name.Text());
  if (XmFormElem* m = base_top->ChildByAtom(marker); m != nullptr && m->type != kFormElemBool) {
    return RaiseQuoted("'", marker_name, "' element must be boolean");
  }
  if (form->inheritFromBaseObject) {
    if (base->form->useLastSavedData) form->useLastSavedData = true;
    // Counts only the copies inserted, so these come first, in the base's order. With base
    // children a, b, c and own children b, d the result is a, c, b, d, where b only takes missing
    // titles.
    uint64_t position = 0;
    for (XmFormElem* child : base_top->children) {
      if (View(child->GetName()).substr(0, 3) == "cs_") continue;
      if (XmFormElem* own = top->ChildByAtom(child->name)) {
        TakeTitles(own, *child);
        continue;
      }
      XmFormElem* copy = nullptr;
      if (int status = child->CloneInto(top, &copy, true)) return status;
      if (int status = InsertChildAt(top, position++, copy)) {
        copy->Release();
        return status;
      }
      // An inherited marker defaults to true in the derived form, so its documents name their own
      // type. A marker the derived form declares itself took the branch above and is left alone.
      if (copy->name == marker) {
        copy->notNull = true;
        copy->defaultValue = BmStr::FromText("true");
      }
    }
    if (base->form->autoUpdate) form->autoUpdate = true;
    if (!top->primaryDispName) top->primaryDispName = base_top->primaryDispName;
    if (int status = form->BindEventHandlers()) return status;
  }
  // Required even if nothing is inherited, because GetRecordPrimaryObjectType reads this element
  // first to tell base records from derived ones.
  if (base_top->ChildByAtom(Atom("is_derived")) == nullptr) {
    return RaiseError("'is_derived' element required for base object");
  }
  // Set after the checks have passed. From here on a record of the base type is examined for its
  // derived type instead of being taken as plain.
  base->hasDerivedTypes = true;
  return 0;
}

int XmDb::InheritFromPrimaryObjectType(XmForm* form) {
  ObjectTypeEntry* primary = FindObjectType(form->primaryObject);
  if (primary == nullptr) return kStatusNotSupported;
  // An image URL counts as missing when both scheme and path are empty. The primary type's URL is
  // tried first; its expression is taken only if that URL is empty too and the form has no
  // expression of its own.
  if (form->imageUrl.scheme.IsEmpty() && form->imageUrl.path.IsEmpty()) {
    form->imageUrl = primary->form->imageUrl;
    if (form->imageUrl.scheme.IsEmpty() && form->imageUrl.path.IsEmpty() && !form->imageUrlExpr) {
      form->imageUrlExpr = primary->form->imageUrlExpr;
    }
  }
  for (XmFormElem* child : form->topElem->children) {
    if (XmFormElem* other = primary->form->topElem->ChildByAtom(child->name)) {
      TakeTitles(child, *other);
    }
  }
  return 0;
}

int XmDb::AddObjectType(XmForm* form) {
  if (!ObjectModel) return TellStoreHookOfType(form);  // nothing else hears of types then
  if (form == nullptr || form->topElem == nullptr) return RaiseError("Invalid object form");
  // Comes before the id check because "id" may itself be inherited from the base type, and before
  // the catalog form is built so that the copies include inherited elements.
  if (form->baseObject != 0) {
    if (int status = ResolveBaseObjectType(form)) return Wrap(*form, status);
  }
  XmFormElem* id = nullptr;
  if (int status = CheckId(this, form, &id)) return Wrap(*form, status);
  if (form->hier) {
    if (int status = AddHierElements(form, id)) return Wrap(*form, status);
  }
  if (form->hasPrimaryObject && form->primaryObject != 0) {
    if (int status = InheritFromPrimaryObjectType(form)) return status;
  }
  form->hasFtExprs = form->HasFtExpr();
  // A store hook takes precedence: with one present, the own storage is not asked to prepare,
  // which matches the order of choice in CreateObjectTypeStorage.
  if (spec != nullptr && spec->hookDoc != nullptr) {
    if (int status = TellStoreHookOfType(form)) return status;
  } else if (ownStorage != nullptr) {
    if (int status = ownStorage->PrepareCatalogStorage(form)) return status;
  }
  if (ftProvider != nullptr && FtV2On()) {
    if (int status = ftProvider->RegisterObjectType(form)) return status;
  }
  auto* entry = new ObjectTypeEntry;
  entry->name = form->topElem->name;
  entry->form = form;
  // The entry keeps its own reference to the object form in heldForm, so the form stays alive
  // while the type is listed, whatever the caller does with its reference.
  form->AddRef();
  entry->heldForm = form;
  XmForm* catalog_form = BuildObjectCatalogForm(form);
  if (catalog_form == nullptr) {
    delete entry;
    return kStatusOutOfMemory;
  }
  int status = CreateObjectTypeStorage(entry, catalog_form);
  // The entry is appended only once its storage has been made, and a failure to append is reported
  // as lack of memory whatever its own status was.
  if (status == 0 && (status = objectTypes.Append(entry)) != 0) status = kStatusOutOfMemory;
  // Read before the release below and from the catalog form, since CreateObjectTypeStorage may
  // have changed the storage type there and not in the object form.
  const bool single_xml = catalog_form->storageType == kStorageSingleXml;
  catalog_form->Release();  // the form cache and the catalog keep their own
  if (status != 0) {
    delete entry;
    return status;
  }
  form->objectTypeRegistered = true;
  // A string-id "xml-files" type whose record storage is new is filled from
  // its files now that the type is listed (the documents load through it).
  if (form->storageType == kStorageXmlFiles && single_xml && entry->catalog->needsRebuild) {
    return RebuildObjectTypeCatalog(entry);
  }
  return 0;
}

int XmDb::TellStoreHookOfType(XmForm* form) {
  if (spec == nullptr || spec->hookDoc == nullptr) return 0;
  const XmFormElem* method = spec->hookMethods[kHookRegisterObjectType];
  if (method == nullptr) return 0;
  // The hook declares whether it wants the database name before the form.
  const HookArg with_name[] = {{HookStr(name)}, {HookObject(form)}};
  // A method with two parameters receives the database name and the form. With another number of
  // parameters the pointer skips the first array entry, and the form is passed alone.
  const HookArg* args = method->methodParams.Count() == 2 ? with_name : with_name + 1;
  const size_t count = method->methodParams.Count() == 2 ? 2 : 1;
  return CallStoreHookFunction(*spec, kHookRegisterObjectType, args, count, kHookRunValue, nullptr);
}

namespace {

// The record's own answer to its derived type's name; a failing script is
// told as a host message and names no type.
BmStr RunPrimaryObjectTypeId(XmElem* record, const XmFormElem* method) {
  JsEnvironment env;
  BmStr name;
  int status = MakeDocScopeChain(&env, record);
  // The script runs only if the scope chain could be made, and a failure of either step ends in
  // the same message.
  if (status == 0) status = method->expr->RunToStr(&env, &name);
  if (status == 0) return name;
  const BmStr line = StrConcatText("PrimaryObjectTypeID failed: ", GetFailureText(status));
  WriteHostMessage(line.Text());
  return BmStr();
}

}  // namespace

ObjectTypeEntry* XmDb::GetRecordPrimaryObjectType(XmElem* record) {
  ObjectTypeEntry* type = FindObjectType(record->FormElem->name);
  if (type == nullptr) return nullptr;
  // A type tied to a primary object answers with that type straight away, and the record's
  // contents are not read.
  if (type->form->hasPrimaryObject || type->form->matchObject) {
    return FindObjectType(type->form->primaryObject);
  }
  if (!type->hasDerivedTypes) return type;
  bool derived = false;
  // Null means the type could not be determined, which differs from the base type returned for a
  // readable false.
  if (!ReadBoolChild(record, Atom("is_derived"), &derived)) return nullptr;
  if (!derived) return type;
  // A method of this name decides alone: if it names an unknown type the result is null, and the
  // markers below are not tried.
  if (const XmFormElem* method = record->FormElem->ChildByAtom(Atom("PrimaryObjectTypeID"));
      method != nullptr && method->IsMethod() && method->expr) {
    // Looked up, never interned: the name comes from a script.
    const BmStr name = RunPrimaryObjectTypeId(record, method);
    uint64_t atom = 0;
    if (!MemberNameTable().FindAtom(name.Text(), name.length, &atom)) return nullptr;
    return FindObjectType(atom);
  }
  // Candidates are tried in the order of the list and the first true marker wins. A record without
  // a candidate's marker skips that candidate, but a marker that is present and not a readable
  // boolean ends the search with null.
  for (ObjectTypeEntry* candidate : objectTypes) {
    if (candidate->form->baseObject != type->name) continue;
    const BmStr marker = StrConcatText("is_", NameOf(candidate->name));
    bool is_it = false;
    XmElem* child = record->FindChildByName(Atom(marker.Text()));
    if (child == nullptr) continue;
    if (!ReadBoolChild(record, Atom(marker.Text()), &is_it)) return nullptr;
    if (is_it) return candidate;
  }
  // The record says it is derived, yet no listed type claims it, so the base type is not offered
  // as a substitute.
  return nullptr;
}
