// Object documents as rows of their type's table, found by the id of the
// URL; documents at other URLs are static URL entries.
#include "ado/ado_object_docs.h"

#include "ado/ado_text.h"
#include "base/bm_block.h"
#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/thread_error.h"
#include "documents/xm_doc.h"
#include "elements/elem_xml.h"
#include "elements/xm_elem.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "script/js_ole_object.h"
#include "sql/sql_object_rows.h"
#include "sql/sql_text_rules.h"
#include "storage/object_names.h"
#include "storage/provider_shared_ops.h"
#include "storage/xm_db.h"
#include "util/xml_writer.h"

namespace {

// Accepts a null document or one without a form; DeleteObjectDoc relies on this, as it passes its
// doc on unchecked.
bool IsHier(const XmDoc* doc) { return doc != nullptr && doc->Form != nullptr && doc->Form->hier; }

// The element's XML as the save stores it: integers in decimal, and in a
// MULTIPLE column dates always with their time.
int WriteStoredXml(XmElem* element, XmDoc* doc, bool storage_dates, BmBlock* out) {
  // The XML is added to what out already holds, which lets MultipleText collect several elements
  // in one block. The returned status is the block's own, so an earlier write error shows here
  // too.
  XmlWriteOptions options;
  options.Level = doc != nullptr ? 1 : 0;
  options.ForceDecimal = 1;
  options.StorageDates = storage_dates ? 1 : 0;
  XmlPrefixCollector prefixes;
  element->WriteXml(out, doc, options, &prefixes);
  return out->status;
}

// The value of a stored child in the row, or a "?" with its parameter.
int ChildValue(const XmSqlStorageProvider& provider, XmDoc* doc, XmElem* child,
               VariantArray* params, BmStr* out) {
  // Picks one of three forms for the column: a bound parameter for an Oracle record with data, a
  // varbinary conversion for an MS SQL binary string kept in the row, and a literal for everything
  // else. Each "?" must go with exactly one entry added to params, in the same order, because
  // parameters are matched by position.
  const XmFormElem* form = child->FormElem;
  BmBlock block;
  if (provider.dialect == kSqlDialectOracle && form->type == kFormElemRecord && child->HasData()) {
    // Oracle refuses text literals over 4000 bytes: the XML is a parameter.
    if (int status = WriteStoredXml(child, doc, false, &block)) return status;
    BmStr text;
    block.DetachStr(&text);
    BmVariant value;
    value.SetString(text);
    if (int status = AppendVariantCopy(params, value)) return status;
    *out = Text("?");
    return 0;
  }
  if (provider.dialect == kSqlDialectMsSql && form->type == kFormElemString &&
      form->settings.str.binary && !form->settings.str.extData) {
    // An element without a value leaves the block empty, and the conversion is written all the
    // same, so the column still gets a binary expression and not a text literal.
    if (child->HasValue()) {
      if (int status = child->WriteBinaryTo(&block)) return status;
    }
    *out = SqlVarbinaryConvert(block);
    return 0;
  }
  if (int status = provider.ElemToSqlLiteral(child, &block)) return status;
  block.DetachStr(out);
  return 0;
}

// The instances of a MULTIPLE form element, one after the other.
int MultipleText(XmElem* top, const XmFormElem* form, BmStr* out) {
  // Instances 1 and 2 of an element a become the XML of the first directly followed by that of the
  // second, with no root around them. Without any instance the result is empty text and the status
  // 0.
  BmBlock block;
  for (XmElem* child : top->Children) {
    if (child->FormElem != form) continue;
    if (int status = WriteStoredXml(child, nullptr, true, &block)) return status;
  }
  block.DetachStr(out);
  return 0;
}

// Decides which elements the save writes. Both passes of PutObjectDoc ask it, so an element
// refused here appears in neither.
bool HasOwnColumn(const XmFormElem* form) {
  return form->type != kFormElemVariant && form->type != kFormElemMethod && !form->temp;
}

// The database's registered type of the name, with its form. Looked up,
// never interned: a URL must not add names to the process. Any other name
// is refused before it can reach a statement.
int FindRegisteredType(XmDb* database, const BmStr& type_name, ObjectTypeEntry** out) {
  uint64_t atom = 0;
  ObjectTypeEntry* type = nullptr;
  if (database != nullptr &&
      MemberNameTable().FindAtom(type_name.Text(), type_name.length, &atom)) {
    type = database->FindObjectType(atom);
  }
  // The form and its top element are checked here as well, so after a 0 the caller may use
  // type->form->topElem without further tests. A null database ends here too, as an unregistered
  // type.
  if (type == nullptr || type->form == nullptr || type->form->topElem == nullptr) {
    BmStr message = StrConcatText("Unregistered object type: '", type_name);
    return RaiseError(StrConcat(message, Text("'")));
  }
  *out = type;
  return 0;
}

}  // namespace

int ParseAdoObjectUrl(const BmUrl& url, BmStr* type_name, BmVariant* id) {
  if (!SchemeIs(url, kObjectDocScheme)) return 3;
  return ParseObjectDocPath(url.path, type_name, id);
}

// Starts with " WHERE " and is appended straight after the table name. Load, save and delete all
// take their condition from here, so they address the same row for the same id.
BmStr XmSqlStorageProvider::ObjectKeyCondition(const BmVariant& id) const {
  return JoinSql(
      {Text(" WHERE "), ShortenIdentifier(Text("id")), Text(" = "), FormatSqlLiteral(id)});
}

// The scheme of the URL decides between a row of an object table and a static URL entry. The
// options matter for the static entry alone, whose XML is parsed; a row is read without them.
int XmSqlStorageProvider::LoadDoc(XmDoc* doc, const DocLoadOptions& options) {
  if (!SchemeIs(doc->Url, kObjectDocScheme)) return LoadUrlDoc(doc, options);
  return RsExtractRecordData(doc);
}

int XmSqlStorageProvider::PutDoc(XmDoc* doc) {
  if (!SchemeIs(doc->Url, kObjectDocScheme)) return PutUrlDoc(doc);
  return PutObjectDoc(doc);
}

// The document may be null for an object URL; the row is then deleted without updating a parent.
int XmSqlStorageProvider::DeleteDoc(const BmUrl& url, XmDoc* doc, uint8_t) {
  if (!SchemeIs(url, kObjectDocScheme)) return DeleteUrlDoc(url);
  return DeleteObjectDoc(url, doc);
}

int XmSqlStorageProvider::RsExtractRecordData(XmDoc* doc) {
  AdoConnection connection;
  if (int status = connection.Open(*this)) return status;
  BmStr type_name;
  BmVariant id;
  if (int status = ParseAdoObjectUrl(doc->Url, &type_name, &id)) return status;
  ObjectTypeEntry* type = nullptr;
  if (int status = FindRegisteredType(database, type_name, &type)) return status;
  // Oracle gets an explicit list of column expressions built from the form, with an empty filter
  // for all fields; the other dialect reads the row as it is.
  BmStr columns = dialect == kSqlDialectOracle
                      ? BuildFieldExpr(type->form->topElem, TArray<uint64_t>(), BmStr())
                      : Text("*");
  BmStr sql = JoinSql({Text("SELECT "), columns, Text(" FROM "),
                       ShortenIdentifier(PluralizeName(type_name)), ObjectKeyCondition(id)});
  AdoRecordset rows;
  if (int status = OpenRecordset(connection.get(), sql, rows.out())) return status;
  bool eof = true;
  if (int status = AdoRsReadEof(rows.get(), &eof)) return status;
  if (eof) return 4;
  // Bound after the row is known to exist, so a missing one returns 4 with the document unchanged,
  // and before the extraction, which walks the form elements of the top element.
  if (int status = doc->BindForm(type->form, 1)) return status;
  int status = AdoRsExtractRecord(rows.get(), TArray<uint64_t>(), doc->TopElem());
  // A failed extraction adds this method to the script call stack of the error; the earlier
  // failures return without a frame.
  if (status != 0) {
    PushCallStackFrame(status, JsSourcePos(), 3,
                       MemberNameTable().InternText("XmSqlStorageProvider::RsExtractRecordData"));
  }
  return status;
}

// Saves in fixed steps: probe for the row, collect the column values, run one INSERT or UPDATE,
// then refresh the parent. No statement that writes the row is sent until every value has been
// built, so a value that fails leaves the stored row as it was.
int XmSqlStorageProvider::PutObjectDoc(XmDoc* doc) {
  AdoConnection connection;
  if (int status = connection.Open(*this)) return status;
  BmStr type_name;
  BmVariant id;
  if (int status = ParseAdoObjectUrl(doc->Url, &type_name, &id)) return status;
  XmElem* top = doc->TopElem();
  if (top == nullptr) return RaiseError("Object document has no top element");
  BmStr table = ShortenIdentifier(PluralizeName(type_name));
  BmStr key = ObjectKeyCondition(id);
  SqlRowText row;
  {
    BmStr probe =
        JoinSql({Text("SELECT "), ShortenIdentifier(Text("id")), Text(" FROM "), table, key});
    // The inner scope releases the recordset before the same connection is used for the write.
    AdoRecordset rows;
    if (int status = OpenRecordset(connection.get(), probe, rows.out())) return status;
    bool eof = true;
    if (int status = AdoRsReadEof(rows.get(), &eof)) return status;
    row.insert = eof;
  }
  VariantArray params;
  int status = 0;
  // First pass: single-valued elements, taken from the document. ChildValue adds its parameters in
  // the order in which the columns join the row, and that order has to stay the same.
  for (XmElem* child : top->Children) {
    const XmFormElem* form = child->FormElem;
    if (form->IsMultiple() || !HasOwnColumn(form)) continue;
    BmStr value;
    status = ChildValue(*this, doc, child, &params, &value);
    // Leaves the loop instead of returning, so that params is freed below; the nonzero status also
    // keeps the second pass and the statement from running.
    if (status != 0) break;
    row.Add(ShortenIdentifier(form->GetName()), value);
  }
  const XmFormElem* top_form = top->FormElem;
  // Second pass: MULTIPLE elements, taken from the form and not from the document. Three instances
  // thus give one column, and an element with none still writes an empty text that replaces the
  // old instances.
  for (uint64_t i = 0; status == 0 && i < top_form->children.count; ++i) {
    const XmFormElem* form = top_form->children[i];
    if (!form->IsMultiple() || !HasOwnColumn(form)) continue;
    BmStr text;
    status = MultipleText(top, form, &text);
    if (status == 0) row.Add(ShortenIdentifier(form->GetName()), QuoteSqlText(text));
  }
  if (status == 0 && WantsFtExtraColumn(doc->Form, top_form)) {
    row.Add(ShortenIdentifier(Text(kFtExtraColumn)), QuoteSqlText(FtExtraColumnText(top)));
  }
  if (status == 0) {
    BmStr sql = row.Statement(table, key);
    // ChildValue adds parameters just for Oracle records with data; all other saves are plain text
    // and need no command object.
    status = params.count != 0 ? ExecSqlWithParams(connection.get(), sql, params)
                               : ExecSql(connection.get(), sql);
  }
  FreeVariantArray(&params);
  if (status != 0) return status;
  // Runs after the row is stored, so the parent is not touched when the save fails.
  if (IsHier(doc)) (void)UpdateParentHasChildren(doc, false);  // never changes the result
  return 0;
}

// Checks the URL and the type before opening a connection, so a malformed URL or an unregistered
// type costs none. An id without a row still returns 0, since a DELETE that matches nothing
// succeeds.
int XmSqlStorageProvider::DeleteObjectDoc(const BmUrl& url, XmDoc* doc) {
  BmStr type_name;
  BmVariant id;
  if (int status = ParseAdoObjectUrl(url, &type_name, &id)) return status;
  ObjectTypeEntry* type = nullptr;
  if (int status = FindRegisteredType(database, type_name, &type)) return status;
  // Quoted as the load and the save quote it: a type name with a dash or
  // a dot is one table, and Oracle's quoted, case-kept names match.
  BmStr sql = JoinSql(
      {Text("DELETE FROM "), ShortenIdentifier(PluralizeName(type_name)), ObjectKeyCondition(id)});
  AdoConnection connection;
  if (int status = connection.Open(*this)) return status;
  int status = ExecSql(connection.get(), sql);
  // Gives the connection back now, not at the end of the scope, so it is not held during the
  // parent's update.
  connection.Reset();
  if (status != 0) return status;
  if (IsHier(doc)) (void)UpdateParentHasChildren(doc, true);  // never changes the result
  return 0;
}
