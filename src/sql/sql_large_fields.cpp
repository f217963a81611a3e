// Large fields: one row of "(qarso_large_fields)" per field id, the bytes
// bound as a binary parameter, and on MS SQL the plain text of HTML content
// beside them for the full-text index.
#include <cstring>

#include "base/bm_block.h"
#include "host/runtime_helpers.h"
#include "host/unique_id.h"
#include "script/js_binary.h"
#include "sql/sql_builder.h"
#include "sql/sql_pooled.h"
#include "storage/object_doc_url.h"

namespace {

BmStr IdLiteral(const SqlStorage& s, uint64_t id) {
  BmVariant value;
  value.SetInteger(static_cast<int64_t>(id));
  return s.FormatSqlLiteral(value);
}

}  // namespace

int SqlStorage::LoadLargeField(const BmUrl&, uint64_t id, const BmStr&, uint64_t, BmBlock* out) {
  SqlPooledConnection connection(this);
  if (int status = connection.Acquire()) return status;
  SqlBuilder sql;
  sql << "SELECT data FROM " << QuoteIdentifier(BmStr::FromText(kLargeFieldsTable))
      << " WHERE id = " << IdLiteral(*this, id);
  SqlRows rows(this);
  if (int status = rows.Open(connection.get(), sql.Str())) return status;
  if (rows.IsEOF()) return 4;
  return GetFieldStream(rows.get(), BmStr::FromText("data"), out);
}

int SqlStorage::PutLargeField(const BmUrl& doc_url, const BmStr&, uint64_t id, TFile* stream,
                              const BmStr& content_type, uint64_t* new_id) {
  SqlPooledConnection connection(this);
  if (int status = connection.Acquire()) return status;
  BmStr table = QuoteIdentifier(BmStr::FromText(kLargeFieldsTable));
  bool insert = true;
  if (id != 0) {
    SqlBuilder check;
    check << "SELECT id FROM " << table << " WHERE id = " << IdLiteral(*this, id);
    SqlRows rows(this);
    if (int status = rows.Open(connection.get(), check.Str())) return status;
    insert = rows.IsEOF();
  } else {
    id = MakeUniqueID(true);
  }
  BmStr doc_id = BmStr::FromText("NULL");
  BmStr doc_path = doc_url.path;
  if (SchemeIs(doc_url, kObjectDocScheme)) {
    BmStr type_name;
    BmVariant object_id;
    if (int status = ParseObjectDocPath(doc_url.path, &type_name, &object_id)) return status;
    if (object_id.kind == kKindInteger) {
      doc_id = FormatSqlLiteral(object_id);
      doc_path.Free();
    }
  }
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

int SqlStorage::DeleteLargeField(const BmUrl&, uint64_t id) {
  SqlPooledConnection connection(this);
  if (int status = connection.Acquire()) return status;
  SqlBuilder sql;
  sql << "DELETE FROM " << QuoteIdentifier(BmStr::FromText(kLargeFieldsTable))
      << " WHERE id = " << IdLiteral(*this, id);
  return ExecSql(connection.get(), sql.Str());
}
