// XmCatalog: the base of catalogs, the indexed lists of records that a
// catalog form builds from a database's documents.
//
// The catalog form's top element is a simple array whose one child is the
// record element, which has an "id" child (the form reader refuses other
// catalog forms). Two catalog forms with the same top-element name are one
// catalog of their database. A record is an element tree instantiated from
// the record element with no parent.
//
// A BmObject with count 1 at creation; the database's catalog list holds
// that reference for the life of the process. The database is borrowed (it
// outlives its catalogs); the form is counted, so a catalog form dropped
// from the form list goes with its last catalog. The base holds no lock; each
// implementation guards its own records. Operations an implementation does
// not serve answer 3 without a message.
//
// Script members (RegisterXmCatalogMembers, once at start-up): "Name",
// "Db", "ObjectName", "Form", "IDType", the setter "LdsCaching" and the
// method "CheckIndex".
#pragma once

#include <cstdint>

#include "base/bm_object.h"
#include "base/bm_variant.h"
#include "util/bm_url.h"

class JsArray;
class XmDb;
class XmElem;
class XmForm;
class XmFormElem;

class XmCatalog : public BmObject {
 public:
  XmDb* database = nullptr;
  uint64_t name = 0;  // the form's top-element name
  // Where the form is loaded from when the catalog was made without one.
  BmUrl form_url;
  uint64_t objectType = 0;  // OBJECT-NAME; 0 for none
  XmForm* form = nullptr;  // one reference
  XmFormElem* recordElem = nullptr;  // the top element's first child
  // Set when the catalog's storage was created empty or invalidated;
  // cleared when a rebuild pass of the database ends.
  bool needsRebuild = false;
  // The most records the catalog may hold (0: no limit). The form reader
  // reads no such setting yet; the layer that sets a limit fills it.
  uint64_t maxRecords = 0;

  XmCatalog(XmDb* db, XmForm* catalog_form);

  // --- The operations every catalog offers. The base answers as noted.
  // After EnsureForm loaded the form. Base 0.
  [[nodiscard]] virtual int InitAfterFormLoad(XmForm* loaded_form);
  // Writes what the catalog holds in memory to its storage. Base 0.
  [[nodiscard]] virtual int Commit();
  // Empties the catalog before a rebuild. Base 3.
  [[nodiscard]] virtual int Invalidate(bool for_rebuild);
  // A rebuild pass over the database has ended. Base 0.
  [[nodiscard]] virtual int EndRebuild();
  // Stores record, replacing the record of its id; on 0 the catalog has
  // taken over the caller's reference. Base 3.
  [[nodiscard]] virtual int ProcessRecord(XmElem* record, bool rebuild_only);
  // The record of id with a reference for the caller; 4 when none. Base 3.
  [[nodiscard]] virtual int GetRecordById(const BmVariant& id, XmElem** out);
  // Appends every record whose key child equals value. Base 3.
  [[nodiscard]] virtual int FindRecords(const BmVariant& value, uint64_t key_atom, JsArray* out);
  // Removes every record whose key child equals value. Base 3.
  [[nodiscard]] virtual int DeleteRecordsByKey(const BmVariant& value, uint64_t key_atom);
  // Whether ancestor is reached from id by parent links. Base 3.
  [[nodiscard]] virtual int IsHierAncestor(int64_t ancestor, int64_t id, bool* out);

  // Checks the named index (the block-file catalog's). Base 3.
  [[nodiscard]] virtual int CheckNamedIndex(uint64_t index_atom);
  // Full caching of a remote catalog ("LdsCaching" = "full"). Base 0.
  [[nodiscard]] virtual int SetFullCaching();
  // The number of records when the catalog holds it already: no query, no
  // load, no remote call (the database's statistics ask every catalog).
  // Base false.
  virtual bool KnownSize(uint64_t* count);

  // Before a new record: when a limit is set and GetSize has reached it,
  // raises the localised "errors.max_object_num_xxx_reached" (8).
  [[nodiscard]] int CheckRecordLimit();

  // Loads the form from form_url when there is none yet (the registry's
  // failure passes up, the catalog stays without form), then takes the
  // name and record element from it and calls InitAfterFormLoad.
  [[nodiscard]] int EnsureForm();

  // --- BmObject.
  [[nodiscard]] int GetProperty(uint64_t atom, BmVariant* out) override;
  [[nodiscard]] int SetProperty(uint64_t atom, const BmVariant& value) override;
  [[nodiscard]] int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                               const JsSourcePos& position, BmVariant* result) override;
  bool HasMember(uint64_t atom, bool* is_method) override;
  // The record element's PRIMARY-KEY; 15 without one.
  [[nodiscard]] int GetPrimaryKey(uint64_t* atom) override;

 protected:
  ~XmCatalog() override;

 private:
  void TakeFormParts();
};

// The integer value of the record's "id" child; 0 for any other value.
int64_t GetRecordId(XmElem* record);

// Fills the member tables of catalogs (once, at start-up).
void RegisterXmCatalogMembers();
