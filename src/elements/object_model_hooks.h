// What element code asks of the layers above it about catalogs, databases
// and object URLs.
//
// Catalogs and databases live in the storage folder, the current
// application in the application folder; they set these hooks at start-up.
// A catalog is a script object that answers the property "ObjectName" and
// FindByKey. An unset hook answers as "not found" (null, or 3). Tests set
// fakes.
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "base/bm_variant.h"

class BmObject;
class BmUrl;
class XmElem;
class XmFormElem;

struct ObjectModelHooks {
  // The catalog of that name among the current application's databases
  // (borrowed), or null.
  BmObject* (*find_catalog)(uint64_t name_atom) = nullptr;
  // For an object that is a catalog of one of the current application's
  // databases: the record form element of its form (borrowed), or null when
  // the object is no such catalog or has no form.
  XmFormElem* (*catalog_record_form)(BmObject* catalog) = nullptr;
  // The name of the database that owns the catalog.
  BmStr (*catalog_db_name)(BmObject* catalog) = nullptr;
  // The current application's default database name.
  BmStr (*default_db_name)() = nullptr;
  // Obtains the database of that name and answers the name of the record's
  // primary object type (the name of the type's top form element); 3 when
  // the record has none, the failure of obtaining the database otherwise.
  int (*record_object_type)(const BmStr& db_name, XmElem* record, BmStr* type_name) = nullptr;
  // "x-db-obj" URL of an object document; id is an integer or a string.
  int (*make_object_doc_url)(const BmStr& db_name, const BmStr& type_name, const BmVariant& id,
                             BmUrl* out) = nullptr;
  // "x-local" URL of an object document of the older model.
  int (*make_old_style_object_url)(const BmStr& db_name, int64_t id, BmUrl* out) = nullptr;
};

ObjectModelHooks& GetObjectModelHooks();
