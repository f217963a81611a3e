/*
 * Registers an object type with the database and, for block-file types and integer-id "xml-files"
 * types, opens the catalog that lists its objects. AddObjectType lists an entry, has
 * BuildObjectCatalogForm derive a catalog form from the object form, caches that form and passes
 * both to CreateObjectTypeStorage. The plural of the type name ties these steps together: it names
 * the catalog form's path, its top element and the block file. Forms are reference counted, so the
 * builder's reference is dropped once the catalog has been opened or has failed to open.
 */
#include "storage/object_type_storage.h"

#include <new>

#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "forms/form_registry.h"
#include "forms/form_settings.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "storage/catalog_kinds.h"
#include "storage/storage_provider_lookup.h"
#include "storage/xm_catalog.h"
#include "storage/xm_db.h"

namespace {

// The size test comes first because the unsigned subtraction would wrap for a text shorter than
// the suffix.
bool EndsWith(const std::string& text, const char* suffix) {
  const std::string tail(suffix);
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The object form's path with the type name replaced by its plural (the
// first occurrence; "cs_" types replace the name without that prefix).
std::string CatalogFormPath(const std::string& path, const std::string& name,
                            const std::string& plural) {
  std::string find = name;
  std::string with = plural;
  // For "cs_city" with plural "cs_cities" the search is for "city" and "cities" goes in, so
  // "/city.xmd" becomes "/cities.xmd" and "/cs_city.xmd" becomes "/cs_cities.xmd".
  if (name.rfind("cs_", 0) == 0) {
    find = name.size() > 3 ? name.substr(3) : std::string();
    with = plural.size() > 3 ? plural.substr(3) : std::string();
  }
  // An empty search text would match at position 0 and put the plural in front of the path, so it
  // counts as not found and the path stays as it is.
  const size_t at = find.empty() ? std::string::npos : path.find(find);
  if (at == std::string::npos) return path;
  return path.substr(0, at) + with + path.substr(at + find.size());
}

// On success the parent's child list holds the new element and the caller gets a plain pointer it
// must not release. On failure the element is released here.
XmFormElem* NewNamedRecord(XmFormElem* parent, const std::string& name) {
  XmFormElem* elem = XmFormElem::New(kFormElemRecord, parent);
  if (elem == nullptr) return nullptr;
  elem->name = MemberNameTable().InternText(name.c_str());
  if (parent->AppendChild(elem) != 0) {
    elem->Release();
    return nullptr;
  }
  return elem;
}

// A failure part way leaves the earlier copies in the record; the caller discards them by
// releasing the whole form.
int CopyStoredChildren(const XmFormElem& object_top, XmFormElem* record) {
  for (XmFormElem* child : object_top.children) {
    if (child->docOnly) continue;
    XmFormElem* copy = nullptr;
    if (int status = child->CloneInto(record, &copy, false)) return status;
    if (int status = record->AppendChild(copy)) {
      copy->Release();
      return status;
    }
  }
  return 0;
}

}  // namespace

std::string PluralizeName(const std::string& name) {
  // "city" gives "cities", while "day" and "survey" fall through to the plain "s" at the end.
  if (EndsWith(name, "y") && !EndsWith(name, "day") && !EndsWith(name, "key") &&
      !EndsWith(name, "vey")) {
    return name.substr(0, name.size() - 1) + "ies";
  }
  if (EndsWith(name, "s") || EndsWith(name, "x") || EndsWith(name, "ch")) return name + "es";
  return name + "s";
}

XmForm* BuildObjectCatalogForm(XmForm* object_form) {
  const XmFormElem* object_top = object_form->topElem;
  const BmStr type_name = object_top->GetName();
  const std::string name(type_name.Text(), type_name.length);
  const std::string plural = PluralizeName(name);
  XmForm* form = XmForm::New();
  if (form == nullptr) return nullptr;
  form->url = object_form->url;
  const std::string path(object_form->url.path.Text(), object_form->url.path.length);
  form->url.path.AssignText(CatalogFormPath(path, name, plural).c_str());
  form->catalog = true;
  form->objectCatalog = true;
  form->hier = object_form->hier;
  form->hierDispNames = object_form->hierDispNames;
  form->parentIdElem = object_form->parentIdElem;
  form->objectName = object_top->name;
  form->storageType = object_form->storageType;
  XmFormElem* top = NewNamedRecord(form, plural);
  XmFormElem* record = top != nullptr ? NewNamedRecord(top, name) : nullptr;
  // A failed top leaves record null as well, so this one test covers both elements and the
  // copying.
  if (record == nullptr || CopyStoredChildren(*object_top, record) != 0) {
    form->Release();
    return nullptr;
  }
  form->topElem = top;
  record->multiplicity = kFormElemMultiple;
  record->primaryKey = MemberNameTable().InternText("id");
  return form;
}

int XmDb::AddObjectType(XmForm* form) {
  if (!ObjectModel) return 0;  // the store hook's registration comes with it
  XmFormElem* top = form != nullptr ? form->topElem : nullptr;
  XmFormElem* id = top != nullptr ? top->ChildByName("id") : nullptr;
  if (id == nullptr) return RaiseError("No 'id' element defined");
  id->indexed = true;
  // Registering a listed name again succeeds without a change to its entry: the form of the first
  // registration stays in use.
  if (FindObjectType(top->name) != nullptr) return 0;
  auto* entry = new (std::nothrow) ObjectTypeEntry();
  if (entry == nullptr) return 5;
  entry->name = top->name;
  entry->form = form;
  if (int status = objectTypes.Append(entry)) {
    delete entry;
    return status;
  }
  const bool xml_files = form->storageType == kStorageXmlFiles && id->type == kFormElemInteger;
  if (form->storageType != kStorageXdb && !xml_files) return 0;
  XmForm* catalog_form = BuildObjectCatalogForm(form);
  if (catalog_form == nullptr) return 5;
  AddFormToCache(catalog_form);  // the registry keeps the form for the catalog
  const int status = CreateObjectTypeStorage(entry, catalog_form);
  catalog_form->Release();
  if (status == 0) form->objectTypeRegistered = true;
  return status;
}

int XmDb::CreateObjectTypeStorage(ObjectTypeEntry* entry, XmForm* catalog_form) {
  // "xml-files" keeps the documents as files: the block file is only the
  // catalog, rebuilt from them when lost.
  const bool xml_files = catalog_form->storageType == kStorageXmlFiles;
  // Cleared before the catalog is opened, so that the form already describes a plain catalog when
  // OpenCatalogOfKind receives it.
  if (xml_files) catalog_form->objectCatalog = false;
  BmUrl url;
  url.scheme.AssignText("x-local");
  url.host = name;
  // A type "city" gets "/obj/cities.xdb", or "/secondary/cities.xdb" when its documents stay
  // files.
  url.path = StrConcat(StrConcat(BmStr::FromText(xml_files ? "/secondary/" : "/obj/"),
                                 MemberNameTable().GetName(catalog_form->topElem->name)),
                       BmStr::FromText(".xdb"));
  XmCatalog* catalog = nullptr;
  ObjectTypeEntry* stored_here = xml_files ? nullptr : entry;
  if (int status = OpenCatalogOfKind("xdb", this, catalog_form, url, stored_here, &catalog)) {
    return status;
  }
  entry->catalog = catalog;
  if (xml_files) entry->provider = GetStorageProviderInstances().file;
  // A full list leaves the type working with an unlisted catalog.
  if (ListCatalog(catalog) != 0) ClearThreadError();
  return 0;
}
