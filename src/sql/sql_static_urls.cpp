// Static URLs: named byte contents in the table "(qarso_static_urls)", one
// row per URL path, and the documents whose URL is no object URL.
#include <cstring>
#include <new>
#include <string>

#include "base/bm_block.h"
#include "base/charset.h"
#include "base/raise_error.h"
#include "base/t_read_buf_file.h"
#include "base/utf8_char.h"
#include "documents/xm_doc.h"
#include "elements/element_settings.h"
#include "elements/xm_elem.h"
#include "forms/xm_form.h"
#include "host/url_array.h"
#include "script/js_binary.h"
#include "sql/sql_builder.h"
#include "sql/sql_pooled.h"
#include "util/xml_writer.h"

namespace {

constexpr char kUtf8Declaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

// Bytes that count as evidence of windows-1251 text. At 0x80 and above, a byte neither here nor in
// IsNeutralByte makes RepairDeclaredCharset give up.
bool IsLetterByte(uint8_t b) {
  return b == 0xA8 || b == 0xAA || b == 0xAF || b == 0xB2 || b == 0xB3 || b == 0xB8 || b == 0xB9 ||
         b == 0xBA || b >= 0xBF;
}
// These bytes neither prove nor disprove the charset: they are passed over, and a text with no
// other high bytes keeps its declaration.
bool IsNeutralByte(uint8_t b) { return b == 0xA0 || b == 0xA9 || b == 0xAE; }

// Whether the bytes up to the first zero decode as UTF-8.
bool IsUtf8(const BmStr& bytes) {
  const char* p = bytes.Text();
  while (*p != 0) {
    uint32_t code = 0;
    int count = 0;
    if (!Utf8DecodeChar(p, &code, &count) || count <= 0) return false;
    p += count;
  }
  return true;
}

// XML documents that older servers stored in windows-1251 behind a UTF-8
// declaration get the declaration that matches their bytes.
void RepairDeclaredCharset(const BmStr& path, BmStr* bytes) {
  if (!path.EndsWith(".xml") && !path.EndsWith(".xmc")) return;
  size_t declaration = strlen(kUtf8Declaration);
  if (bytes->length < declaration || memcmp(bytes->Text(), kUtf8Declaration, declaration) != 0) {
    return;
  }
  // Text that decodes is what it declares. The bytes CF F0, by contrast, fail: CF opens a two-byte
  // sequence and F0 cannot continue it. Both are letter bytes, so such a text goes on to be
  // relabelled.
  if (IsUtf8(*bytes)) return;
  bool letter = false;
  for (const char* p = bytes->Text(); *p != 0; ++p) {
    auto b = static_cast<uint8_t>(*p);
    if (b < 0x80 || IsNeutralByte(b)) continue;
    if (!IsLetterByte(b)) return;
    letter = true;
  }
  // The declaration stands at the very start, so its "utf-8" is the first one in the text; the
  // content bytes are not converted.
  if (letter) *bytes = bytes->ReplaceOne("utf-8", GetCharsetName(1251).Text());
}

BmStr Quoted(const SqlStorage& s, const char* name) {
  return s.QuoteIdentifier(BmStr::FromText(name));
}

// The path with its quotes doubled, between quotes, in the connector's
// code page.
BmStr PathLiteral(const SqlStorage& s, const BmStr& path) { return s.FormatSqlString(path); }

// The LIKE pattern of every path under prefix: the prefix's own wildcard
// bytes and the statement's escape byte (a backslash) stand for
// themselves, so a folder named "/dir\\sub" lists its own files.
BmStr PrefixPattern(const SqlStorage& s, const BmStr& prefix) {
  // The prefix "/a_b/" becomes "/a\_b/%". Without the backslash, "_" would match any character and
  // paths under "/axb/" would be found too.
  std::string pattern;
  for (uint64_t i = 0; i < prefix.length; ++i) {
    char c = prefix.data[i];
    // SQL Server's LIKE also reads "[" as the start of a character set, so it is escaped for that
    // server alone.
    if (c == '\\' || c == '%' || c == '_' || (c == '[' && s.dbType == kSqlDbMsSql)) {
      pattern.push_back('\\');
    }
    pattern.push_back(c);
  }
  pattern.push_back('%');
  return BmStr::FromText(pattern.c_str());
}

// The "data" bytes of the row of path; 4 without a row.
int SelectData(SqlStorage* s, SqlConnObject* connection, const BmStr& path, BmStr* bytes) {
  SqlBuilder sql;
  sql << "SELECT * FROM " << Quoted(*s, kStaticUrlsTable) << " WHERE " << Quoted(*s, "path")
      << " = " << PathLiteral(*s, path);
  SqlRows rows(s);
  if (int status = rows.Open(connection, sql.Str())) return status;
  if (rows.IsEOF()) return 4;
  BmVariant value;
  int status = s->connector->GetField(rows.get(), BmStr::FromText("data"), &value);
  if (status != 0) return status;
  status = FieldBytes(value, bytes);
  ReleaseValueObject(value);
  return status;
}

int AppendPathCopy(TArray<BmStr*>* paths, const BmStr& path) {
  // The list owns the copy once Append succeeds; until then it is deleted here. A copy shorter
  // than its source counts as out of memory too, so no cut-off path enters the list.
  auto* copy = new (std::nothrow) BmStr(path);
  if (copy == nullptr || copy->length != path.length || paths->Append(copy) != 0) {
    delete copy;
    return 5;
  }
  return 0;
}

}  // namespace

int ExecWithBinary(SqlStorage* storage, SqlConnObject* connection, const BmStr& sql,
                   JsBinary* binary) {
  VariantArray params;
  BmVariant value;
  value.SetObject(binary);
  // The parameter list holds the binary as its single entry, which is why the statements of PutUrl
  // use placeholder 0 only. The list is freed on failure too, while the caller's own reference
  // stays with the caller.
  int status = AppendVariantCopy(&params, value);
  if (status == 0) status = storage->ExecSqlWithParams(connection, sql, params);
  FreeVariantArray(&params);
  return status;
}

int SqlStorage::LoadUrl(const BmUrl& url, BmBlock* out) {
  SqlPooledConnection connection(this);
  if (int status = connection.Acquire()) return status;
  BmStr bytes;
  if (int status = SelectData(this, connection.get(), url.path, &bytes)) return status;
  if (dbType == kSqlDbMsSql && Utf8Mode) RepairDeclaredCharset(url.path, &bytes);
  out->AssignStr(bytes);
  return 0;
}

int SqlStorage::PutUrl(const BmUrl& url, const BmBlock& data) {
  SqlPooledConnection connection(this);
  if (int status = connection.Acquire()) return status;
  // The same literal as every other statement on the path: a path stored
  // in one code page and looked up in another would never be found.
  BmStr path = PathLiteral(*this, url.path);
  SqlBuilder key;
  key << " WHERE " << Quoted(*this, "path") << " = " << path;
  SqlBuilder check;
  check << "SELECT " << Quoted(*this, "path") << " FROM " << Quoted(*this, kStaticUrlsTable)
        << key.Str();
  bool missing = false;
  {
    // The inner block ends the life of rows before the write runs on the same connection.
    SqlRows rows(this);
    if (int status = rows.Open(connection.get(), check.Str())) return status;
    missing = rows.IsEOF();
  }
  SqlBuilder sql;
  // One placeholder either way: the path is part of the text as a literal, and the bytes travel as
  // a parameter, so they need no quoting whatever they contain.
  if (missing) {
    sql << "INSERT INTO " << Quoted(*this, kStaticUrlsTable) << "(" << Quoted(*this, "path") << ","
        << Quoted(*this, "data") << ") VALUES (" << path << "," << ParamPlaceholder(0) << ")";
  } else {
    sql << "UPDATE " << Quoted(*this, kStaticUrlsTable) << " SET data=" << ParamPlaceholder(0)
        << key.Str();
  }
  JsBinary* binary = NewBinaryOf(data.data, data.size);
  if (binary == nullptr) return 5;
  int status = ExecWithBinary(this, connection.get(), sql.Str(), binary);
  binary->Release();
  return status;
}

int SqlStorage::DeleteUrl(const BmUrl& url) {
  SqlPooledConnection connection(this);
  if (int status = connection.Acquire()) return status;
  SqlBuilder sql;
  sql << "DELETE FROM " << Quoted(*this, kStaticUrlsTable) << " WHERE " << Quoted(*this, "path")
      << " = " << PathLiteral(*this, url.path);
  return ExecSql(connection.get(), sql.Str());
}

int SqlStorage::ListUrls(const BmUrl& folder, TArray<BmUrl*>* out) {
  BmStr prefix = folder.path;
  // Without the closing slash, the folder "/docs" would match "/docs2/a" as well.
  if (!prefix.EndsWith("/")) prefix = StrConcat(prefix, BmStr::FromText("/"));
  // Emptied before the first step that can fail, so after an error out does not show entries of an
  // earlier call.
  ClearUrlArray(out);
  SqlPooledConnection connection(this);
  if (int status = connection.Acquire()) return status;
  SqlBuilder sql;
  sql << "SELECT " << Quoted(*this, "path") << " FROM " << Quoted(*this, kStaticUrlsTable)
      << " WHERE " << Quoted(*this, "path") << " LIKE "
      << PathLiteral(*this, PrefixPattern(*this, prefix)) << " ESCAPE '\\'";
  SqlRows rows(this);
  int status = rows.Open(connection.get(), sql.Str());
  while (status == 0 && !rows.IsEOF()) {
    BmStr path;
    status = GetFieldText(rows.get(), BmStr::FromText("path"), &path);
    if (status != 0) break;
    // LIKE also matches deeper paths: the one level is checked here.
    bool direct = path.length >= prefix.length &&
                  memcmp(path.Text(), prefix.Text(), prefix.length) == 0 &&
                  memchr(path.Text() + prefix.length, '/', path.length - prefix.length) == nullptr;
    // For the prefix "/a/", "/a/b.xml" is kept and "/a/b/c.xml" dropped for its further slash. The
    // byte comparison also drops rows that a case-insensitive collation lets LIKE match.
    if (direct) {
      BmUrl entry;
      entry.scheme = folder.scheme;
      entry.host = folder.host;
      entry.path = path;
      status = AppendUrlCopy(out, entry);
    }
    if (status == 0) status = rows.MoveNext();
  }
  return status;
}

// With data asked for, the two lists run in parallel: entry i of data holds the bytes of entry i
// of paths. Without it, data comes back empty. A failure part way leaves the rows read so far, and
// paths may then be one entry longer than data.
int SqlStorage::EnumUrls(uint8_t with_data, TArray<BmStr*>* paths, TArray<BmBlock*>* data) {
  FreeStrArray(paths);
  if (int status = ResizeBlockArray(data, 0)) return status;
  SqlPooledConnection connection(this);
  if (int status = connection.Acquire()) return status;
  SqlBuilder sql;
  sql << "SELECT " << Quoted(*this, "path");
  if (with_data != 0) sql << "," << Quoted(*this, "data");
  sql << " FROM " << Quoted(*this, kStaticUrlsTable) << " ORDER BY " << Quoted(*this, "path");
  SqlRows rows(this);
  int status = rows.Open(connection.get(), sql.Str());
  while (status == 0 && !rows.IsEOF()) {
    BmStr path;
    status = GetFieldText(rows.get(), BmStr::FromText("path"), &path);
    if (status == 0) status = AppendPathCopy(paths, path);
    if (status == 0 && with_data != 0) {
      BmVariant value;
      status = connector->GetField(rows.get(), BmStr::FromText("data"), &value);
      BmStr bytes;
      if (status == 0) status = FieldBytes(value, &bytes);
      ReleaseValueObject(value);
      // The list grows by one block and the bytes go into that new last one. Empty bytes still
      // take a block, or the lists would fall out of step.
      if (status == 0) status = ResizeBlockArray(data, data->count + 1);
      if (status == 0) (*data)[data->count - 1]->AssignStr(bytes);
    }
    if (status == 0) status = rows.MoveNext();
  }
  return status;
}

int SqlStorage::LoadUrlDoc(XmDoc* doc, const DocLoadOptions& options) {
  SqlPooledConnection connection(this);
  if (int status = connection.Acquire()) return status;
  BmStr bytes;
  if (int status = SelectData(this, connection.get(), doc->Url.path, &bytes)) return status;
  // bytes is declared before the stream and so outlives it, whether the stream copies the text or
  // reads it in place.
  TReadBufFile stream(bytes.Text(), bytes.length);
  return doc->ReadXmlStream(&stream, options);
}

int SqlStorage::PutUrlDoc(XmDoc* doc) {
  BmBlock block;
  XmlWriteOptions options;
  if (doc->Form != nullptr) options.FormUrl = doc->Form->url;
  options.Indent = XmlExportTabs;
  options.CodePage = ProcessCodePage;
  // The whole document is written to memory before PutUrl takes a connection, so one that cannot
  // be written leaves its stored row as it was.
  if (int status = doc->WriteXml(&block, options)) return status;
  return PutUrl(doc->Url, block);
}
