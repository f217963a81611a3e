// Large fields: one row of "(qarso_large_fields)" per field id, the bytes
// always a bound binary parameter, and the plain text of HTML content
// beside them for the full-text index.
#include "ado/ado_object_docs.h"
#include "ado/ado_text.h"
#include "base/bm_block.h"
#include "base/t_file.h"
#include "host/unique_id.h"
#include "script/js_binary.h"
#include "sql/sql_object_rows.h"
#include "sql/sql_text_rules.h"

namespace {

// Owner columns of a field: an object document with an integer id gives
// doc_id and an empty path, any other document NULL and its URL's path.
int OwnerColumns(const XmSqlStorageProvider& provider, const BmUrl& doc_url, BmStr* doc_id,
                 BmStr* doc_path) {
  *doc_id = Text("NULL");
  *doc_path = doc_url.path;
  if (!SchemeIs(doc_url, kObjectDocScheme)) return 0;
  BmStr type_name;
  BmVariant id;
  if (int status = ParseObjectDocPath(doc_url.path, &type_name, &id)) return status;
  // An object document with any other kind of id keeps the NULL and the path set above, so its
  // rows are told apart by doc_url_path.
  if (id.kind == kKindInteger) {
    *doc_id = provider.FormatSqlLiteral(id);
    doc_path->Free();
  }
  return 0;
}

}  // namespace

// The id is a signed 64-bit column: every statement writes the same signed
// literal, so a random id with the top bit set finds its own row again.
BmStr XmSqlStorageProvider::LargeFieldKey(uint64_t id) const {
  BmVariant value;
  // The cast keeps the bits and changes the reading: 0xFFFFFFFFFFFFFFFF is written as -1 here, and
  // the insert in PutLargeField casts the same way. The result starts with " WHERE ", so it can
  // follow a table name or a SET list directly.
  value.SetInteger(static_cast<int64_t>(id));
  return JoinSql({Text(" WHERE "), FixedColumn("id"), Text(" = "), FormatSqlLiteral(value)});
}

// Finds the field by its id alone; the document URL and the other unnamed arguments play no part.
// Returns 4 when no row has the id, and out is then left as it was.
int XmSqlStorageProvider::LoadLargeField(const BmUrl&, uint64_t id, const BmStr&, uint64_t,
                                         BmBlock* out) {
  AdoConnection connection;
  if (int status = connection.Open(*this)) return status;
  BmStr sql = JoinSql(
      {Text("SELECT * FROM "), ShortenIdentifier(Text(kLargeFieldsTable)), LargeFieldKey(id)});
  // Declared after the connection, so it is destroyed first: the recordset is released while its
  // connection is still held, on every return below.
  AdoRecordset rows;
  if (int status = OpenRecordset(connection.get(), sql, rows.out())) return status;
  bool eof = true;
  if (int status = AdoRsReadEof(rows.get(), &eof)) return status;
  if (eof) return 4;
  BmVariant value;
  if (int status = AdoRsGetField(rows.get(), Text("data"), &value)) return status;
  BmStr bytes;
  int status = FieldBytes(value, &bytes);
  // Released before the status is tested, so a failed conversion does not leak the field's object.
  ReleaseValueObject(value);
  if (status != 0) return status;
  uint64_t written = 0;
  (void)out->Write(bytes.data, bytes.length, &written);  // the status stays in the block
  return 0;
}

// Writes the whole stream as the field's bytes. An id of 0 asks for a new row under a fresh id;
// any other id updates its row or, if there is none, inserts one under that same id. new_id is set
// on success and not touched on failure.
int XmSqlStorageProvider::PutLargeField(const BmUrl& doc_url, const BmStr&, uint64_t id,
                                        TFile* stream, const BmStr& content_type,
                                        uint64_t* new_id) {
  AdoConnection connection;
  if (int status = connection.Open(*this)) return status;
  BmStr table = ShortenIdentifier(Text(kLargeFieldsTable));
  bool insert = true;
  if (id != 0) {
    BmStr probe =
        JoinSql({Text("SELECT "), FixedColumn("id"), Text(" FROM "), table, LargeFieldKey(id)});
    AdoRecordset rows;
    if (int status = OpenRecordset(connection.get(), probe, rows.out())) return status;
    // End of rows right after opening means that the id has no row, so the EOF flag serves
    // directly as the insert decision.
    if (int status = AdoRsReadEof(rows.get(), &insert)) return status;
  } else {
    // No probe is made for a fresh id; insert keeps its initial true.
    id = MakeUniqueID(true);
  }
  BmStr doc_id;
  BmStr doc_path;
  // Done before the binary exists, so a malformed object URL can return here with nothing to
  // release.
  if (int status = OwnerColumns(*this, doc_url, &doc_id, &doc_path)) return status;
  JsBinary* binary = JsBinary::New();
  if (binary == nullptr) return 5;
  // From here to the Release below there is no early return: a failure is carried in status and
  // skips the later steps, so the binary and the parameters are freed on every path.
  int status = stream->ReadAllTo(&binary->block);
  // Content that is not HTML gets an empty plain_text, and so does a failed read, whose statement
  // is built below but never run.
  BmStr plain =
      status == 0 && IsHtmlContentType(content_type) ? LargeFieldPlainText(binary->block) : BmStr();
  BmStr sql;
  if (insert) {
    BmVariant id_value;
    id_value.SetInteger(static_cast<int64_t>(id));
    // Both statements hold exactly one "?", the data column, matching the single entry of params.
    // The other values are literals in the text.
    sql = JoinSql({Text("INSERT INTO "),
                   table,
                   Text(" ("),
                   FixedColumn("id"),
                   Text(","),
                   FixedColumn("doc_id"),
                   Text(","),
                   FixedColumn("doc_url_path"),
                   Text(","),
                   FixedColumn("data"),
                   Text(","),
                   FixedColumn("suffix"),
                   Text(","),
                   FixedColumn("plain_text"),
                   Text(") VALUES ("),
                   FormatSqlLiteral(id_value),
                   Text(","),
                   doc_id,
                   Text(","),
                   QuoteSqlText(doc_path),
                   Text(",?,'',"),
                   QuoteSqlText(plain),
                   Text(")")});
  } else {
    // The update replaces the bytes and the plain text together, so the text index does not keep
    // words of the old content. The owner columns and suffix stay as the insert wrote them.
    sql = JoinSql({Text("UPDATE "), table, Text(" SET "), FixedColumn("data"), Text("=?,"),
                   FixedColumn("plain_text"), Text("="), QuoteSqlText(plain), Text(" "),
                   LargeFieldKey(id)});
  }
  VariantArray params;
  BmVariant value;
  value.SetObject(binary);
  if (status == 0) status = AppendVariantCopy(&params, value);
  if (status == 0) status = ExecSqlWithParams(connection.get(), sql, params);
  FreeVariantArray(&params);
  binary->Release();
  if (status == 0) *new_id = id;
  return status;
}

// Deleting an id without a row is not an error in SQL, so the result does not tell whether a row
// was there.
int XmSqlStorageProvider::DeleteLargeField(const BmUrl&, uint64_t id) {
  BmStr sql = JoinSql(
      {Text("DELETE FROM "), ShortenIdentifier(Text(kLargeFieldsTable)), LargeFieldKey(id)});
  AdoConnection connection;
  if (int status = connection.Open(*this)) return status;
  return ExecSql(connection.get(), sql);
}
