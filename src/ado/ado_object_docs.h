// Pieces the document, static-URL and large-field operations of the ADO
// storage share: an automation object released on every path, and the
// parts of an object URL.
#pragma once

#include <initializer_list>

#include "ado/xm_sql_storage_provider.h"
#include "base/bm_str.h"
#include "base/bm_variant.h"
#include "script/js_ole_object.h"
#include "storage/object_doc_url.h"

// One reference to a connection or recordset, released with the scope.
class AdoHeld {
 public:
  AdoHeld() = default;
  AdoHeld(const AdoHeld&) = delete;
  AdoHeld& operator=(const AdoHeld&) = delete;
  ~AdoHeld() { Reset(); }
  // A new connection of the provider.
  [[nodiscard]] int Open(const XmSqlStorageProvider& provider) {
    return provider.OpenAdoConnection(&object_);
  }
  JsOleObject** out() { return &object_; }
  JsOleObject* get() const { return object_; }
  void Reset() {
    if (object_ != nullptr) object_->Release();
    object_ = nullptr;
  }

 private:
  JsOleObject* object_ = nullptr;
};
using AdoConnection = AdoHeld;
using AdoRecordset = AdoHeld;

// The statement text of its pieces in order.
inline BmStr JoinSql(std::initializer_list<BmStr> parts) {
  BmStr out;
  for (const BmStr& part : parts) out = StrConcat(out, part);
  return out;
}

// 3 for a scheme other than "x-db-obj"; else the type name and the id of
// the URL's path (3 or 13 for a malformed one).
[[nodiscard]] int ParseAdoObjectUrl(const BmUrl& url, BmStr* type_name, BmVariant* id);
