// Static URL entries: named byte contents in "(qarso_static_urls)", one row
// per URL path, and the documents whose URL is no object URL, kept as
// their XML text.
#include "ado/ado_object_docs.h"
#include "ado/ado_text.h"
#include "base/bm_block.h"
#include "base/t_read_buf_file.h"
#include "documents/xm_doc.h"
#include "forms/form_settings.h"
#include "forms/xm_form.h"
#include "script/js_binary.h"
#include "sql/sql_object_rows.h"
#include "sql/sql_text_rules.h"
#include "util/xml_writer.h"

namespace {

// The "data" bytes of the row that sql selects; 4 without a row.
int SelectData(BmObject* connection, const BmStr& sql, BmStr* bytes) {
  // Released on every return below, before the caller's connection, which the caller must keep
  // open during this call.
  AdoRecordset rows;
  if (int status = XmSqlStorageProvider::OpenRecordset(connection, sql, rows.out())) return status;
  bool eof = true;
  if (int status = AdoRsReadEof(rows.get(), &eof)) return status;
  if (eof) return 4;
  BmVariant value;
  if (int status = AdoRsGetField(rows.get(), Text("data"), &value)) return status;
  // FieldBytes fills bytes before the field value is released; the status is returned afterwards
  // so that both outcomes release it.
  int status = FieldBytes(value, bytes);
  ReleaseValueObject(value);
  return status;
}

}  // namespace

// Oracle names go through the quoting of ShortenIdentifier, as quoted names there keep their case.
// On the other dialect the name enters the statement exactly as given, so pass fixed column names
// and no outside text.
BmStr XmSqlStorageProvider::FixedColumn(const char* name) const {
  return dialect == kSqlDialectOracle ? ShortenIdentifier(Text(name)) : Text(name);
}

int XmSqlStorageProvider::LoadUrl(const BmUrl& url, BmBlock* out) {
  AdoConnection connection;
  if (int status = connection.Open(*this)) return status;
  BmStr sql =
      JoinSql({Text("SELECT * FROM "), ShortenIdentifier(Text(kStaticUrlsTable)), Text(" WHERE "),
               ShortenIdentifier(Text("path")), Text(" = "), QuoteSqlText(url.path)});
  // Oracle's data is fetched by ReadBlob in pieces of 1024 until an empty one, the other dialect's
  // as one field value. Both ways replace the content of out when the row is found and return 4,
  // with out unchanged, when it is not.
  if (dialect == kSqlDialectOracle) return ReadBlob(connection.get(), sql, out);
  BmStr bytes;
  if (int status = SelectData(connection.get(), sql, &bytes)) return status;
  out->AssignStr(bytes);
  return 0;
}

// Stores the bytes under the URL's path, replacing the content of an existing row or adding a new
// one. The probe decides which statement is built.
int XmSqlStorageProvider::PutUrl(const BmUrl& url, const BmBlock& data) {
  AdoConnection connection;
  if (int status = connection.Open(*this)) return status;
  BmStr table = ShortenIdentifier(Text(kStaticUrlsTable));
  BmStr path = QuoteSqlText(url.path);
  BmStr key = JoinSql({Text(" WHERE "), ShortenIdentifier(Text("path")), Text(" = "), path});
  bool insert = true;
  {
    BmStr probe =
        JoinSql({Text("SELECT "), ShortenIdentifier(Text("path")), Text(" FROM "), table, key});
    // The scope ends the probe's recordset before the write runs on the same connection.
    AdoRecordset rows;
    if (int status = OpenRecordset(connection.get(), probe, rows.out())) return status;
    if (int status = AdoRsReadEof(rows.get(), &insert)) return status;
  }
  // The bytes are a binary parameter on both dialects: inside a text
  // literal a zero byte, or one the code page lacks, would never arrive.
  BmStr sql =
      insert ? JoinSql({Text("INSERT INTO "), table, Text("("), ShortenIdentifier(Text("path")),
                        Text(","), ShortenIdentifier(Text("data")), Text(") VALUES ("), path,
                        Text(",?)")})
             : JoinSql({Text("UPDATE "), table, Text(" SET "), FixedColumn("path"), Text("="), path,
                        Text(","), FixedColumn("data"), Text("=?"), key});
  // Held by this function until the Release at the end. After this check no path returns early: a
  // failed append skips the statement, and both the parameters and the binary are still freed.
  JsBinary* binary = NewBinaryOf(data.data, data.size);
  if (binary == nullptr) return 5;
  VariantArray params;
  BmVariant value;
  value.SetObject(binary);
  int status = AppendVariantCopy(&params, value);
  if (status == 0) status = ExecSqlWithParams(connection.get(), sql, params);
  FreeVariantArray(&params);
  binary->Release();
  return status;
}

int XmSqlStorageProvider::LoadUrlDoc(XmDoc* doc, const DocLoadOptions& options) {
  AdoConnection connection;
  if (int status = connection.Open(*this)) return status;
  BmStr sql =
      JoinSql({Text("SELECT * FROM "), ShortenIdentifier(Text(kStaticUrlsTable)), Text(" WHERE "),
               FixedColumn("path"), Text(" = "), QuoteSqlText(doc->Url.path)});
  BmStr bytes;
  if (int status = SelectData(connection.get(), sql, &bytes)) return status;
  // The bytes are already in memory, so the connection is given back before the XML is parsed,
  // which may take long for a large document.
  connection.Reset();
  TReadBufFile stream(bytes.Text(), bytes.length);
  return doc->ReadXmlStream(&stream, options);
}

// The whole document is written to memory first, so an error while producing the XML returns
// before PutUrl and leaves the stored entry as it was. The form's URL goes into the options when
// the document has a form.
int XmSqlStorageProvider::PutUrlDoc(XmDoc* doc) {
  XmlWriteOptions options;
  if (doc->Form != nullptr) options.FormUrl = doc->Form->url;
  options.Indent = XmlExportTabs;
  BmBlock block;
  if (int status = doc->WriteXml(&block, options)) return status;
  return PutUrl(doc->Url, block);
}

// A path without an entry is no error: the DELETE matches no row and the call returns 0.
int XmSqlStorageProvider::DeleteUrlDoc(const BmUrl& url) {
  BmStr sql = JoinSql({Text("DELETE FROM "), ShortenIdentifier(Text(kStaticUrlsTable)),
                       Text(" WHERE "), FixedColumn("path"), Text(" = "), QuoteSqlText(url.path)});
  AdoConnection connection;
  if (int status = connection.Open(*this)) return status;
  return ExecSql(connection.get(), sql);
}
