// XmFileStorageProvider: documents as plain XML files, large fields as
// plain files beside them. The default provider of every URL no other
// provider claims, and the provider of "xml-files" object types.
//
// Layout under the database's storage folder D (type person, plural
// persons):
//   integer id 0x1A2B   D/obj/persons/0000000000001A/2B.xml
//   its large field 5   D/obj/persons/0000000000001A/2B_files/0000000000000005
//   text id anna        D/obj/persons/anna.xml
// Other document URLs map to files through their scheme (ToFilePath); such
// documents are written and deleted here but loaded by their scheme.
//
// Text ids name files, so an id holding '/', '\', ':', "..", or a control
// character is refused with 13 (it would reach other folders). Every
// document write goes to a unique temporary file in the target's folder
// that is renamed over the target, so a crash or two concurrent saves
// never leave a half-written or lost document.
//
// No state, no lock; one process-wide instance (Instance()).
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "documents/xm_storage_provider.h"

class XmFileStorageProvider : public XmStorageProvider {
 public:
  static XmFileStorageProvider* Instance();

  [[nodiscard]] int LoadDoc(XmDoc* doc, const DocLoadOptions& options) override;
  [[nodiscard]] int PutDoc(XmDoc* doc) override;
  [[nodiscard]] int DeleteDoc(const BmUrl& url, XmDoc* doc, uint8_t strict) override;
  [[nodiscard]] int LoadLargeField(const BmUrl& doc_url, uint64_t id, const BmStr& content_type,
                                   uint64_t size, BmBlock* out) override;
  [[nodiscard]] int PutLargeField(const BmUrl& doc_url, const BmStr& path, uint64_t id,
                                  TFile* stream, const BmStr& content_type,
                                  uint64_t* new_id) override;
  [[nodiscard]] int DeleteLargeField(const BmUrl& doc_url, uint64_t id) override;
  // A field lives in its document's own folder, which is its owner record:
  // a document reaches no other's field. kThisDoc when the file is there,
  // else kMissing.
  [[nodiscard]] int GetLargeFieldOwner(const BmUrl& doc_url, uint64_t id,
                                       LargeFieldOwner* out) override;

  // The file of a document URL (see the layout above).
  [[nodiscard]] static int DocFilePath(const BmUrl& url, BmStr* path);
  // The file of a large field: the document's path with ".xml" replaced by
  // "_files" (a path without ".xml" gets "_files" appended), then the
  // field id's 16 hex digits.
  [[nodiscard]] static int LargeFieldFilePath(const BmUrl& url, uint64_t id, BmStr* path);
  // A lost large field's stand-in from its folder: a file of the stored
  // size, else the newest file whose text fits the content type; 4 when
  // none fits.
  [[nodiscard]] static int RecoverLargeField(const BmUrl& url, uint64_t id,
                                             const BmStr& content_type, uint64_t size,
                                             BmBlock* out);
  // The folder of a type's documents: D/obj/<plural>.
  static BmStr TypeFolder(const BmStr& db_name, const BmStr& type_name);
};
