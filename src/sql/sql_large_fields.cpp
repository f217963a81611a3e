// Large fields: one row of "(qarso_large_fields)" per field id, the bytes
// bound as a binary parameter, and on MS SQL the plain text of HTML content
// beside them for the full-text index. The row names the document the field
// was stored under, its owner: an object with an integer id by doc_id and
// its type's name in doc_url_path (rows stored before types were recorded
// keep that column empty and go by doc_id alone), any other document by
// its URL's path with doc_id NULL. A load, a store or a deletion through
// another document is refused.
#include <cstring>

#include "base/bm_block.h"
#include "base/str_view.h"
#include "base/thread_error.h"
#include "documents/large_field_binding.h"
#include "host/runtime_helpers.h"
#include "host/unique_id.h"
#include "script/js_binary.h"
#include "sql/sql_builder.h"
#include "sql/sql_connector.h"
#include "sql/sql_pooled.h"
#include "storage/object_doc_url.h"

namespace {

BmStr IdLiteral(const SqlStorage& s, uint64_t id) {
  BmVariant value;
  value.SetInteger(static_cast<int64_t>(id));
  return s.FormatSqlLiteral(value);
}

// The owner columns of a field stored under doc_url.
struct FieldOwner {
  bool has_id = false;
  int64_t id = 0;
  BmStr path;  // the type's name beside an id; the URL's path without one
};

int OwnerOf(const BmUrl& doc_url, FieldOwner* owner) {
  owner->path = doc_url.path;
  if (!SchemeIs(doc_url, kObjectDocScheme)) return 0;
  BmStr type_name;
  BmVariant object_id;
  if (int status = ParseObjectDocPath(doc_url.path, &type_name, &object_id)) return status;
  if (object_id.kind == kKindInteger) {
    owner->has_id = true;
    owner->id = object_id.integer;
    owner->path = type_name;
  }
  return 0;
}

// Whether the current row's owner columns name the asker.
int RowOwnedBy(SqlStorage* storage, BmObject* rows, const FieldOwner& asker, bool* owned) {
  BmVariant doc_id;
  BmStr path;
  if (int status = storage->connector->GetField(rows, BmStr::FromText("doc_id"), &doc_id)) {
    return status;
  }
  if (int status = storage->GetFieldText(rows, BmStr::FromText("doc_url_path"), &path)) {
    return status;
  }
  const bool row_has_id = doc_id.kind != kKindNull && doc_id.kind != kKindUndefined;
  if (row_has_id != asker.has_id) {
    *owned = false;
    return 0;
  }
  if (!row_has_id) {
    *owned = View(path) == View(asker.path);
    return 0;
  }
  int64_t id = 0;
  if (int status = doc_id.ToInt64(&id)) return status;
  *owned = id == asker.id && (path.length == 0 || View(path) == View(asker.path));
  return 0;
}


}  // namespace

// The owner of field id seen from doc_url, with connection acquired.
int SqlStorage::FieldOwnerOnConnection(SqlConnObject* connection, const BmUrl& doc_url,
                                       uint64_t id, LargeFieldOwner* out) {
  FieldOwner asker;
  if (int status = OwnerOf(doc_url, &asker)) return status;
  SqlBuilder sql;
  sql << "SELECT doc_id,doc_url_path FROM " << QuoteIdentifier(BmStr::FromText(kLargeFieldsTable))
      << " WHERE id = " << IdLiteral(*this, id);
  SqlRows rows(this);
  if (int status = rows.Open(connection, sql.Str())) return status;
  if (rows.IsEOF()) {
    *out = LargeFieldOwner::kMissing;
    return 0;
  }
  bool owned = false;
  if (int status = RowOwnedBy(this, rows.get(), asker, &owned)) return status;
  *out = owned ? LargeFieldOwner::kThisDoc : LargeFieldOwner::kOtherDoc;
  return 0;
}

int SqlStorage::GetLargeFieldOwner(const BmUrl& doc_url, uint64_t id, LargeFieldOwner* out) {
  SqlPooledConnection connection(this);
  if (int status = connection.Acquire()) return status;
  return FieldOwnerOnConnection(connection.get(), doc_url, id, out);
}

int SqlStorage::LoadLargeField(const BmUrl& doc_url, uint64_t id, const BmStr&, uint64_t,
                               BmBlock* out) {
  FieldOwner asker;
  if (int status = OwnerOf(doc_url, &asker)) return status;
  SqlPooledConnection connection(this);
  if (int status = connection.Acquire()) return status;
  SqlBuilder sql;
  sql << "SELECT data,doc_id,doc_url_path FROM "
      << QuoteIdentifier(BmStr::FromText(kLargeFieldsTable))
      << " WHERE id = " << IdLiteral(*this, id);
  SqlRows rows(this);
  if (int status = rows.Open(connection.get(), sql.Str())) return status;
  if (rows.IsEOF()) return 4;
  bool owned = false;
  if (int status = RowOwnedBy(this, rows.get(), asker, &owned)) return status;
  if (!owned) return 4;  // another document's field reads as none through this one
  return GetFieldStream(rows.get(), BmStr::FromText("data"), out);
}

int SqlStorage::PutLargeField(const BmUrl& doc_url, const BmStr&, uint64_t id, TFile* stream,
                              const BmStr& content_type, uint64_t* new_id) {
  FieldOwner owner;
  if (int status = OwnerOf(doc_url, &owner)) return status;
  SqlPooledConnection connection(this);
  if (int status = connection.Acquire()) return status;
  BmStr table = QuoteIdentifier(BmStr::FromText(kLargeFieldsTable));
  bool insert = true;
  if (id != 0) {
    LargeFieldOwner found = LargeFieldOwner::kMissing;
    if (int status = FieldOwnerOnConnection(connection.get(), doc_url, id, &found)) return status;
    if (found == LargeFieldOwner::kOtherDoc) return RaiseForeignLargeField(id);
    insert = found == LargeFieldOwner::kMissing;
  } else {
    id = MakeUniqueID(true);
  }
  BmStr doc_id = BmStr::FromText("NULL");
  if (owner.has_id) {
    BmVariant value;
    value.SetInteger(owner.id);
    doc_id = FormatSqlLiteral(value);
  }
  const BmStr& doc_path = owner.path;
  JsBinary* binary = JsBinary::New();
  if (binary == nullptr) return 5;
  int status = stream->ReadAllTo(&binary->block);
  BmStr plain;
  if (status == 0 && dbType == kSqlDbMsSql && IsHtmlContentType(content_type)) {
    plain = LargeFieldPlainText(binary->block);
  }
  SqlBuilder sql;
  if (insert) {
    sql << "INSERT INTO " << table << " (id,doc_id,doc_url_path,data,suffix,plain_text) VALUES ("
        << IdLiteral(*this, id) << "," << doc_id << "," << FormatSqlString(doc_path) << ","
        << ParamPlaceholder(0) << ",''," << FormatSqlString(plain) << ")";
  } else {
    sql << "UPDATE " << table << " SET data=" << ParamPlaceholder(0)
        << ",plain_text=" << FormatSqlString(plain) << " WHERE id = " << IdLiteral(*this, id);
  }
  if (status == 0) status = ExecWithBinary(this, connection.get(), sql.Str(), binary);
  binary->Release();
  if (status == 0) *new_id = id;
  return status;
}

int SqlStorage::DeleteLargeField(const BmUrl& doc_url, uint64_t id) {
  SqlPooledConnection connection(this);
  if (int status = connection.Acquire()) return status;
  LargeFieldOwner found = LargeFieldOwner::kMissing;
  if (int status = FieldOwnerOnConnection(connection.get(), doc_url, id, &found)) return status;
  if (found == LargeFieldOwner::kOtherDoc) return RaiseForeignLargeField(id);
  SqlBuilder sql;
  sql << "DELETE FROM " << QuoteIdentifier(BmStr::FromText(kLargeFieldsTable))
      << " WHERE id = " << IdLiteral(*this, id);
  return ExecSql(connection.get(), sql.Str());
}
