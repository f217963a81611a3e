// Object documents as table rows: one row per document in its type's table
// (the plural of the type name), found by the id of its URL. Documents of
// other URLs go to the static-URL table.
#include <cstring>

#include "base/bm_block.h"
#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "documents/xm_doc.h"
#include "elements/xm_elem.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "script/js_binary.h"
#include "sql/sql_builder.h"
#include "sql/sql_object_rows.h"
#include "sql/sql_pooled.h"
#include "storage/object_doc_url.h"
#include "storage/provider_shared_ops.h"
#include "storage/xm_db.h"

namespace {

// The document may be null here, and so may its form; either case counts as not hierarchical.
bool IsHier(const XmDoc* doc) { return doc != nullptr && doc->Form != nullptr && doc->Form->hier; }

}  // namespace

int SqlStorage::ParseObjectUrl(const BmUrl& url, BmStr* type_name, BmVariant* id) const {
  if (!SchemeIs(url, kObjectDocScheme)) return 3;
  return ParseObjectDocPath(url.path, type_name, id);
}

int SqlStorage::LoadDoc(XmDoc* doc, const DocLoadOptions& options) {
  if (!SchemeIs(doc->Url, kObjectDocScheme)) return LoadUrlDoc(doc, options);
  return LoadObjectDoc(doc, options);
}

int SqlStorage::PutDoc(XmDoc* doc) {
  if (!SchemeIs(doc->Url, kObjectDocScheme)) return PutUrlDoc(doc);
  return PutObjectDoc(doc);
}

int SqlStorage::DeleteDoc(const BmUrl& url, XmDoc* doc, uint8_t) {
  if (!SchemeIs(url, kObjectDocScheme)) return DeleteUrl(url);
  return DeleteObjectDoc(url, doc);
}

// Reads one row into the document. The type must be registered with a form, because the form is
// bound to the document before the row's values are copied into its element tree.
int SqlStorage::LoadObjectDoc(XmDoc* doc, const DocLoadOptions&) {
  SqlPooledConnection connection(this);
  if (int status = connection.Acquire()) return status;
  BmStr type_name;
  BmVariant id;
  if (int status = ParseObjectUrl(doc->Url, &type_name, &id)) return status;
  uint64_t atom = 0;
  ObjectTypeEntry* type = nullptr;
  // A name without an atom belongs to no registered type; it ends in the same error as a type
  // without a form, and so does a storage without a db.
  if (db != nullptr && MemberNameTable().FindAtom(type_name.Text(), type_name.length, &atom)) {
    type = db->FindObjectType(atom);
  }
  if (type == nullptr || type->form == nullptr || type->form->topElem == nullptr) {
    BmStr message = StrConcatText("Unregistered object type: '", type_name);
    return RaiseError(StrConcat(message, BmStr::FromText("'")));
  }
  SqlBuilder sql;
  sql << "SELECT "
      << (dbType == kSqlDbMsSql
              ? BmStr::FromText("*")
              : BuildSelectColumns(type->form->topElem, TArray<uint64_t>(), BmStr()))
      << " FROM " << QuoteIdentifier(PluralizeName(type_name)) << " WHERE "
      << QuoteIdentifier(BmStr::FromText("id")) << " = " << FormatSqlLiteral(id);
  SqlRows rows(this);
  if (int status = rows.Open(connection.get(), sql.Str())) return status;
  // Status 4 means that no row has this id. It is returned before BindForm, so the document is
  // left as it came.
  if (rows.IsEOF()) return 4;
  if (int status = doc->BindForm(type->form, 1)) return status;
  int status = RsExtractRecordData(rows.get(), TArray<uint64_t>(), doc->TopElem());
  if (status != 0) {
    PushCallStackFrame(status, JsSourcePos(), 3,
                       MemberNameTable().InternText("SqlStorage::RsExtractRecordData"));
  }
  return status;
}

// Writes the document as one INSERT or UPDATE. Columns gather in row and bound values in params:
// first the single child elements, then the form's multiple fields, then the full-text column.
// Once gathering starts, errors travel in status instead of being returned, so that the cleanup
// after the statement is always reached.
int SqlStorage::PutObjectDoc(XmDoc* doc) {
  SqlPooledConnection connection(this);
  if (int status = connection.Acquire()) return status;
  BmStr type_name;
  BmVariant id;
  if (int status = ParseObjectUrl(doc->Url, &type_name, &id)) return status;
  XmElem* top = doc->TopElem();
  if (top == nullptr) return RaiseError("Object document has no top element");
  BmStr table = QuoteIdentifier(PluralizeName(type_name));
  SqlBuilder key;
  key << " WHERE " << QuoteIdentifier(BmStr::FromText("id")) << " = " << FormatSqlLiteral(id);
  SqlRowText row;
  {
    // The block destroys rows before the write runs on the same connection.
    SqlBuilder check;
    check << "SELECT " << QuoteIdentifier(BmStr::FromText("id")) << " FROM " << table << key.Str();
    SqlRows rows(this);
    if (int status = rows.Open(connection.get(), check.Str())) return status;
    row.insert = rows.IsEOF();
  }
  // BINARY values and texts travel as parameters on PostgreSQL: no value
  // is ever read as statement text, whatever the server's settings.
  VariantArray params;
  // Holds a reference to each binary made below until the statement has run.
  TArray<JsBinary*> binaries;
  int status = 0;
  for (XmElem* child : top->Children) {
    const XmFormElem* form = child->FormElem;
    // Multiple fields are left to the second loop; variants and temporary fields get no column in
    // either.
    if (form->IsMultiple() || form->type == kFormElemVariant || form->temp) continue;
    BmStr name = form->GetName();
    // An update leaves the id alone, as it is the key the row was found by; an insert has to write
    // it.
    if (!row.insert && name.length == 2 && name.EndsWith("id")) continue;
    BmBlock value;
    bool binary = form->type == kFormElemString && form->settings.str.binary;
    // PostgreSQL takes every binary string this way, MS SQL only those without extData; its others
    // go through WriteElementLiteral.
    if (binary && (dbType == kSqlDbPostgres || !form->settings.str.extData)) {
      BmBlock bytes;
      // An element without a value leaves the block at zero bytes, so the column gets an empty
      // binary and not NULL.
      status = child->HasValue() ? child->WriteBinaryTo(&bytes) : 0;
      if (status == 0 && dbType == kSqlDbMsSql) {
        // The bytes become hex digits in the statement: 0x0A 0xFF is written as '0AFF'.
        value.AssignStr(SqlVarbinaryConvert(bytes));
      } else if (status == 0) {
        JsBinary* param = NewBinaryOf(bytes.data, bytes.size);
        BmVariant item;
        item.SetObject(param);
        if (param == nullptr || binaries.Append(param) != 0) {
          // The loop at the end releases only what is in binaries, so one that could not be
          // appended is released here.
          if (param != nullptr) param->Release();
          status = 5;
        }
        if (status == 0) status = AppendVariantCopy(&params, item);
        // Placeholders count from 0 and the value is already appended: a third parameter makes
        // count 3 and gets index 2.
        if (status == 0) value.AssignStr(ParamPlaceholder(static_cast<uint32_t>(params.count - 1)));
      }
    } else if (dbType == kSqlDbPostgres &&
               (form->type == kFormElemString || form->type == kFormElemRecord)) {
      status = WriteBoundValue(child, &params, &value);
    } else {
      status = WriteElementLiteral(child, &value);
    }
    if (status != 0) break;
    BmStr text;
    value.DetachStr(&text);
    row.Add(QuoteIdentifier(FitIdentifier(*this, name)), text);
  }
  XmFormElem* top_form = top->FormElem;
  // Goes by the form's children, not the element's, so a multiple field is visited even when the
  // document holds no instance of it.
  for (uint64_t i = 0; status == 0 && i < top_form->children.count; ++i) {
    XmFormElem* child = top_form->children[i];
    if (!child->IsMultiple() || child->type == kFormElemVariant || child->temp) continue;
    BmBlock values;
    status = WriteMultipleValues(top, child, &values);
    BmStr text;
    values.DetachStr(&text);
    if (status == 0) {
      // Empty text is stored as NULL, which lets an update clear the values that the row held
      // before.
      BmStr item = BmStr::FromText("NULL");
      if (!text.IsEmpty() && dbType == kSqlDbPostgres && child->type != kFormElemRecord) {
        item = BindText(text, ArrayCastType(child).Text(), &params);
      } else if (!text.IsEmpty()) {
        item = FormatSqlString(text);
      }
      row.Add(QuoteIdentifier(FitIdentifier(*this, child->GetName())), item);
    }
  }
  if (status == 0 && WantsFtExtraColumn(doc->Form, top_form)) {
    BmStr text = FtExtraColumnText(top);
    row.Add(QuoteIdentifier(BmStr::FromText(kFtExtraColumn)),
            dbType == kSqlDbPostgres ? BindText(text, nullptr, &params) : FormatSqlString(text));
  }
  if (status == 0) {
    BmStr sql = row.Statement(table, key.Str());
    status = params.count != 0 ? ExecSqlWithParams(connection.get(), sql, params)
                               : ExecSql(connection.get(), sql);
  }
  // Reached on success and failure alike. The binaries are released only now because the
  // parameters refer to them while the statement runs.
  FreeVariantArray(&params);
  for (JsBinary* binary : binaries) binary->Release();
  binaries.Free();
  if (status != 0) return status;
  // Noted only after the write succeeded, and by the plain plural name, not the quoted identifier
  // held in table.
  NoteTableChanged(PluralizeName(type_name));
  if (IsHier(doc)) (void)UpdateParentHasChildren(doc, false);  // never changes the result
  return 0;
}

// Needs no registered form: the type name and the id in the URL are enough for the statement. The
// doc may be null, in which case the parent's update is skipped.
int SqlStorage::DeleteObjectDoc(const BmUrl& url, XmDoc* doc) {
  BmStr type_name;
  BmVariant id;
  // Parsed before a connection is acquired, so a URL that does not parse fails without taking one.
  if (int status = ParseObjectUrl(url, &type_name, &id)) return status;
  SqlBuilder sql;
  sql << "DELETE FROM " << QuoteIdentifier(PluralizeName(type_name))
      << " WHERE id = " << FormatSqlLiteral(id);
  SqlPooledConnection connection(this);
  if (int status = connection.Acquire()) return status;
  if (int status = ExecSql(connection.get(), sql.Str())) return status;
  NoteTableChanged(PluralizeName(type_name));
  if (IsHier(doc)) (void)UpdateParentHasChildren(doc, true);  // never changes the result
  return 0;
}
