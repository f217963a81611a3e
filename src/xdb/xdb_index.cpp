// Index maintenance of records. The indexes are built by their own issue;
// until then a catalog has none and these calls answer 0.
#include "xdb/xdb_storage.h"

int XdbStorage::AddRecordToIndex(XdbIndexDef* /*index*/, XmElem* /*record*/,
                                 const XdbRecordRef& /*ref*/) {
  return 0;
}

int XdbStorage::RemoveRecordFromIndex(XdbIndexDef* /*index*/, XmElem* /*record*/,
                                      const XdbRecordRef& /*ref*/) {
  return 0;
}

int XdbStorage::UpdateRecordInIndex(XdbIndexDef* /*index*/, XmElem* /*old_record*/,
                                    XmElem* /*record*/, const XdbRecordRef& /*ref*/) {
  return 0;
}
