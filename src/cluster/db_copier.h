// DbCopier: a whole database of the main application migrated into another
// storage, behind the script class "DatabaseCopier". The destination's
// schema is built, the static files below the source's storage folder are
// copied, then every object with its large fields, one at a time.
//
// Copy points make a migration resumable: after each copied object the
// identifier of the last object copied of its type is written to the
// copy-point file (replaced whole and atomically, so a process killed at
// any moment leaves the old points or the new ones), an empty value once
// the type is complete. A later run skips what the file says is done; a
// successful run deletes the file. Used by the script thread that owns it.
#pragma once

#include <cstdint>

#include "base/bm_object.h"
#include "base/bm_str.h"
#include "script/js_member_tables.h"
#include "storage/storage_provider_kinds.h"
#include "util/name_value_list.h"

class BmUrl;
class XmDb;

class DbCopier : public BmObject {
 public:
  static JsSetterTable setters;
  static JsMethodTable methods;

  XmDb* sourceDb = nullptr;   // one reference held
  OpenedStorage destination;  // owned; null provider until loaded
  BmStr logName;              // empty: the console log
  BmStr copyPointFilePath;    // empty: no copy points are kept
  NameValueList copyPoints;   // type name: last id copied, empty when complete

  DbCopier() = default;
  ~DbCopier() override;

  BmStr GetClassName() const override { return BmStr::FromText("DatabaseCopier"); }
  int GetProperty(uint64_t atom, BmVariant* out) override;
  int SetProperty(uint64_t atom, const BmVariant& value) override;
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos& position,
                 BmVariant* result) override;
  bool HasMember(uint64_t atom, bool* is_method) override;

  // The database of that name in the main application (made when new).
  [[nodiscard]] int SetSourceDbName(const BmStr& name);
  // The storage the configuration document at url describes, opened over
  // the source database; it replaces the destination held before. Needs
  // a source ("Database has not been set"); 3 without a "storage" element.
  [[nodiscard]] int LoadDestinationStorageConfig(const BmUrl& url);
  // The migration: "Source database has not been set", "Destination
  // storage has not been set", else the first failing step's status (2
  // on a stop request); the copy-point file stays after a failure.
  [[nodiscard]] int Run();

  // The copier works on the main application's data: only that
  // application's code may set it up or run it (a tenant's caller, or a
  // thread working for a tenant, is refused with "Prohibited").
  [[nodiscard]] static int CheckCopierCaller();

  // Sets the copy point of the type and rewrites the file (nothing
  // written without a path).
  [[nodiscard]] int RecordCopyPoint(const BmStr& type_name, const BmStr& value);
  void Log(const BmStr& text) const;
};

// The script function DatabaseCopier(): a new copier (arguments ignored).
[[nodiscard]] int DatabaseCopierFunction(uint64_t name, JsArgList* args, JsEnvironment* env,
                                         const JsSourcePos& position, BmVariant* result);
// Fills the member tables and binds "DatabaseCopier" in the Global
// environment (the builtin registrar of the class).
[[nodiscard]] int RegisterDbCopierClass();
