// Catalog storage preparation: the table, indexes and XML schema
// collections an object type's form needs, described from the form and
// handed to the table synchronisation.
#include <cstring>
#include <new>

#include "base/bm_block.h"
#include "base/owned_str_array.h"
#include "base/raise_error.h"
#include "base/runtime_hooks.h"
#include "forms/form_xsd.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "host/runtime_helpers.h"
#include "sql/sql_builder.h"
#include "sql/sql_storage.h"
#include "sql_text_pieces.h"
#include "util/xml_writer.h"

namespace {

// Owns the index descriptions of one preparation.
struct IndexList {
  TArray<IndexSpec*> items;
  // FreeIndexSpecs gets the last valid position, not the count, so an empty list passes -1. The
  // descriptions go before the array that holds their pointers.
  ~IndexList() {
    SqlSchemaCache::FreeIndexSpecs(&items, static_cast<int64_t>(items.count) - 1);
    items.Free();
  }
};

bool IsColumnElement(const XmFormElem* element) { return !element->IsMethod() && !element->temp; }

// Appends a new description to list, which owns it from then on; out is only borrowed. Because the
// append comes before the caller fills in columns and paths, a caller that fails later has nothing
// to free. Answers 5 when memory runs out.
int NewIndex(TArray<IndexSpec*>* list, const BmStr& name, const BmStr& table, int32_t kind,
             IndexSpec** out) {
  auto* index = new (std::nothrow) IndexSpec();
  if (index == nullptr) return 5;
  index->name = name;
  index->table = table;
  index->kind = kind;
  if (list->Append(index) != 0) {
    delete index;
    return 5;
  }
  *out = index;
  return 0;
}

BmStr Join(std::initializer_list<BmStr> parts) {
  SqlBuilder text;
  for (const BmStr& part : parts) text << part;
  return text.Str();
}

}  // namespace

// Answers true at the first string that is neither temporary nor foreignArray. ftIgnore is tested
// first, so on a record it hides the whole subtree, even strings that would qualify by themselves.
bool HasFullTextContent(const XmFormElem* element) {
  if (element->ftIgnore) return false;
  if (element->type == kFormElemString) return !element->temp && !element->foreignArray;
  for (const XmFormElem* child : element->children) {
    if (HasFullTextContent(child)) return true;
  }
  return false;
}

// AddXmlSchemaCollection looks this name up in the schema cache, so it must stay the same for a
// given table and column; otherwise an existing collection would be created again.
BmStr XmlSchemaCollectionName(const BmStr& table, const BmStr& column) {
  return Join({Text("XmlSchema_"), SingularizeName(table), Text("_"), column});
}

// The table is synchronised before the indexes are created, since an index can only name columns
// that exist. The first failure ends the remaining steps and is returned; server changes made
// before it are not undone here. Once acquired, the connection is handed back on success and
// failure alike.
int SqlStorage::PrepareCatalogStorage(XmForm* form) {
  SqlConnObject* connection = nullptr;
  int status = AcquireConnection(&connection);
  if (status != 0) return status;
  TableSpec table;
  IndexList indexes;
  // With useXmlSchemas on, this step already creates schema collections on the server, because a
  // column can refer to a collection only once it exists.
  status = BuildTableSpec(form, connection, &table, &indexes.items);
  if (status == 0) status = SyncTable(connection, table);
  for (uint64_t i = 0; status == 0 && i < indexes.items.count; ++i) {
    const IndexSpec& index = *indexes.items[i];
    bool known = false;
    for (const IndexSpec* cached : schemaCache.indexes) {
      known = known || SameName(cached->name, index.name);
    }
    if (!known) status = CreateIndex(connection, index);
  }
  ReleaseConnection(connection);
  return status;
}

// Turns each column element directly under the top element into one column and collects index
// descriptions on the way. Deeper elements get no column; they are part of the XML of their
// top-level element.
int SqlStorage::BuildTableSpec(XmForm* form, SqlConnObject* connection, TableSpec* table,
                               TArray<IndexSpec*>* indexes) {
  XmFormElem* top = form->topElem;
  if (top == nullptr) return RaiseError("Object form has no top element");
  table->name = PluralizeName(top->GetName());
  for (XmFormElem* element : top->children) {
    if (!IsColumnElement(element)) continue;
    ColumnSpec column;
    BmStr element_name = element->GetName();
    column.name = FitIdentifier(*this, element_name);
    // Length and suffix together compare the whole name, so "parent_id" is not taken for the key.
    column.isPrimaryKey = element_name.length == 2 && element_name.EndsWith("id");
    int status = 0;
    // MULTIPLE elements are kept as XML, except that PostgreSQL holds simple values in an array
    // column, marked by isArray in the else branch. FillMultipleFromField and WriteMultipleValues
    // make the same split, so all three must change together.
    if (element->IsMultiple() && (dbType != kSqlDbPostgres || element->type == kFormElemRecord)) {
      column.typeCode = kSqlColXml;
      column.fullText = HasFullTextContent(element);
      status = BuildXmlColumnIndexSpecs(element, connection, &column, table->name, indexes);
    } else {
      SetColumnType(element, &column);
      if (column.typeCode == kSqlColXml) {
        status = BuildXmlColumnIndexSpecs(element, connection, &column, table->name, indexes);
      }
      if (element->IsMultiple()) column.isArray = true;
      bool number = element->type == kFormElemInteger || element->type == kFormElemReal ||
                    element->type == kFormElemBool;
      // The form's notNull reaches the column for numbers and booleans only, not for strings or
      // dates.
      if (number && element->notNull) {
        column.notNull = true;
        if (element->type == kFormElemBool && element->defaultValue.length == 4 &&
            element->defaultValue.EndsWith("true")) {
          column.defaultValue.SetBool(true);
        }
      }
      if (element->type == kFormElemString && element_name.length == 9 &&
          element_name.EndsWith("parent_id")) {
        column.notNull = true;
      }
      column.indexed = element->indexed;
    }
    if (status == 0) status = BuildElementIndexSpecs(top, element, table->name, indexes);
    if (status == 0) status = table->columns.Append(column);
    if (status != 0) return status;
  }
  if (form->hasFtExprs || top->HasFtExpr()) {
    ColumnSpec extra;
    extra.name = Text(kFtExtraColumn);
    extra.length = 255;
    if (int status = table->columns.Append(extra)) return status;
  }
  table->fullText = sqlFullText;
  return 0;
}

// Describes the type of a single value; the caller adds isArray. ArrayCastType takes its cast from
// the same mapping, so a change here also changes array conditions in queries.
void SqlStorage::SetColumnType(const XmFormElem* element, ColumnSpec* column) const {
  const FormElemTypeSettings& settings = element->settings;
  bool text_full = !element->foreignArray && !element->ftIgnore;
  switch (element->type) {
    case kFormElemString:
      if (settings.str.binary) {
        column->typeCode = kSqlColBinary;
      } else if (settings.str.maxLen > 0) {
        column->typeCode = kSqlColBoundedString;
        column->length = static_cast<uint32_t>(settings.str.maxLen);
      } else {
        column->typeCode = kSqlColLongText;
      }
      column->fullText = text_full;
      return;
    case kFormElemInteger:
      column->typeCode = kSqlColBigInt;
      return;
    case kFormElemReal:
      column->typeCode = kSqlColFloat;
      return;
    case kFormElemBool:
      column->typeCode = kSqlColBoolean;
      return;
    case kFormElemDate:
      // This test comes first, so localTime matters just for values with a time; those are kept as
      // text of length 19 instead of a date-time.
      if (settings.date.timeMode == kTimeWithoutTime) {
        column->typeCode = kSqlColDate;
      } else if (settings.date.localTime) {
        column->typeCode = kSqlColBoundedString;
        column->length = 19;
      } else {
        column->typeCode = kSqlColDateTime;
      }
      return;
    default:
      column->typeCode = kSqlColXml;
      column->fullText = HasFullTextContent(element);
      return;
  }
}

// Adds up to two descriptions: IX_ on the element's own column and, with indexIncludeFields, IXC_,
// which also carries other columns. An element that needs no index answers 0 with the list
// unchanged; id is among these, since its primary key already brings an index.
int SqlStorage::BuildElementIndexSpecs(XmFormElem* top, XmFormElem* element, const BmStr& table,
                                       TArray<IndexSpec*>* indexes) {
  BmStr name = element->GetName();
  if (!element->indexed || element->docOnly || (name.length == 2 && name.EndsWith("id"))) return 0;
  bool multiple = element->IsMultiple();
  if (multiple && !(dbType == kSqlDbMsSql && useSelectiveXmlIndexes)) return 0;
  BmStr bare = BareTableName(table);
  // Index and column names go through the identifier limit like the
  // columns themselves, so that they name the column that exists and a
  // long name is not cut (and re-created) by the server.
  BmStr column = FitIdentifier(*this, name);
  IndexSpec* index = nullptr;
  int status = NewIndex(indexes, FitIdentifier(*this, Join({Text("IX_"), bare, Text("_"), name})),
                        table, multiple ? kSqlIndexSelectiveXml : kSqlIndexPlain, &index);
  if (status == 0) status = AppendStringCopy(&index->columns, column);
  if (status == 0 && multiple) {
    index->convertLegacyXml = true;
    status = AppendStringCopy(&index->paths, StrConcatText("/", name));
  }
  if (status != 0 || !element->indexIncludeFields) return status;
  status = NewIndex(indexes, FitIdentifier(*this, Join({Text("IXC_"), bare, Text("_"), name})),
                    table, kSqlIndexPlain, &index);
  if (status == 0) status = AppendStringCopy(&index->columns, column);
  for (const XmFormElem* other : top->children) {
    if (status != 0) break;
    // The element itself is already the key column, and temporary elements and methods have no
    // column at all. docOnly and variant elements do have one but are left out of the index.
    if (other == element || other->docOnly || other->temp || other->type == kFormElemVariant ||
        other->IsMethod()) {
      continue;
    }
    status = AppendStringCopy(&index->includeColumns, FitIdentifier(*this, other->GetName()));
  }
  return status;
}

// Picks one strategy for an XML column: a selective XML index over the inner paths, else a primary
// XML index with two secondary ones, else one GIN expression index per path. An indexed element is
// handled apart, by a single selective path. The order of the tests is the order of preference
// when several settings are on.
int SqlStorage::BuildXmlColumnIndexSpecs(XmFormElem* element, SqlConnObject* connection,
                                         ColumnSpec* column, const BmStr& table,
                                         TArray<IndexSpec*>* indexes) {
  // The paths of a MULTIPLE element start with "/root/" below, so without that wrapper they would
  // match nothing.
  if (element->docOnly || (element->IsMultiple() && !wrapMultipleInRoot)) return 0;
  BmStr name = element->GetName();
  BmStr bare = BareTableName(table);
  BmStr fitted = FitIdentifier(*this, name);
  IndexSpec* index = nullptr;
  if (element->indexed) {
    if (element->type == kFormElemRecord) return RaiseError("Record element cannot be indexed");
    // Without selective XML indexes an indexed variant gets no index: the
    // XML of a variant value has no path the index could name.
    if (!useSelectiveXmlIndexes) return 0;
    int status =
        NewIndex(indexes, FitIdentifier(*this, Join({Text("SXI_"), bare, Text("_"), name})), table,
                 kSqlIndexSelectiveXml, &index);
    if (status == 0) status = AppendStringCopy(&index->columns, fitted);
    if (status == 0) status = AppendStringCopy(&index->paths, StrConcatText("/root/", name));
    return status;
  }
  OwnedStrArray paths;
  if (int status = CollectFormElemPaths(element, BmStr(), &paths)) return status;
  if (paths.count == 0) return 0;
  if (useXmlSchemas) (void)AddXmlSchemaCollection(element, connection, column, table);  // 0
  BmStr prefix = Text(element->IsMultiple() ? "/root/" : "/");
  int status = 0;
  if (useSelectiveXmlIndexes) {
    status = NewIndex(indexes, FitIdentifier(*this, Join({Text("SXI_"), bare, Text("_"), name})),
                      table, kSqlIndexSelectiveXml, &index);
    if (status == 0) status = AppendStringCopy(&index->columns, fitted);
    for (uint64_t i = 0; status == 0 && i < paths.count; ++i) {
      // A collected path "a.b" under the element "items" becomes "/root/items/a/b" when items is
      // MULTIPLE and "/items/a/b" otherwise.
      BmStr path = Join({prefix, name, Text("/"), paths.At(i).Replace(".", "/")});
      status = AppendStringCopy(&index->paths, path);
    }
    return status;
  }
  if (useXmlIndexes) {
    BmStr primary =
        FitIdentifier(*this, Join({Text("IX_"), SingularizeName(bare), Text("_"), name}));
    const struct {
      int32_t kind;
      const char* suffix;
    } kinds[] = {
        {kSqlIndexPrimaryXml, ""}, {kSqlIndexXmlPath, "_PATH"}, {kSqlIndexXmlProperty, "_PROP"}};
    // The primary index must stay first: SQL Server builds the secondary XML indexes on it, and
    // PrepareCatalogStorage creates indexes in list order.
    for (const auto& k : kinds) {
      if (status == 0)
        status = NewIndex(indexes, StrConcat(primary, Text(k.suffix)), table, k.kind, &index);
      if (status == 0) status = AppendStringCopy(&index->columns, fitted);
      if (status == 0 && k.kind != kSqlIndexPrimaryXml) index->primaryXmlIndex = primary;
    }
    return status;
  }
  // PostgreSQL uses an expression index only where the query holds the same expression, so this
  // text must keep the form PgXPathCondition writes: xpath('/items/a/b/text()', column)::text[].
  // The array operators used there, "@>" and "&&", are ones a GIN index can serve.
  for (uint64_t i = 0; status == 0 && i < paths.count; ++i) {
    const BmStr& path = paths.At(i);
    BmStr index_name = FitIdentifier(
        *this, Join({Text("IX_"), bare, Text("_"), name, Text("_"), path.Replace(".", "_")}));
    status = NewIndex(indexes, index_name, table, kSqlIndexGin, &index);
    // The column quoted: PostgreSQL folds an unquoted name to lower case.
    if (status == 0) {
      index->expression = Join({Text("(xpath('"), prefix, name, Text("/"), path.Replace(".", "/"),
                                Text("/text()', "), QuoteIdentifier(fitted), Text(")::text[])")});
    }
  }
  return status;
}

// A schema collection is optional: if the server refuses it, the failure is logged, the answer is
// still 0 and the column stays without a collection, so preparation goes on. A name already in the
// schema cache is not created again.
int SqlStorage::AddXmlSchemaCollection(XmFormElem* element, SqlConnObject* connection,
                                       ColumnSpec* column, const BmStr& table) {
  BmStr name = XmlSchemaCollectionName(table, column->name);
  for (const SqlSchemaCollection* known : schemaCache.xmlSchemaCollections) {
    if (SameName(known->name, name)) return 0;
  }
  BmBlock schema;
  XmlWriteOptions options;
  options.StorageMode = 1;
  WriteXsdSchema(&schema, element, options);
  BmStr text;
  text.TakeBlock(&schema);
  WriteLogLine("", text.Text(), 255);
  BmStr element_name = element->GetName();
  int status = CreateXmlSchemaCollection(connection, name, text);
  if (status == 0) {
    // Set only after the server accepted the collection, so that the table statement does not name
    // one whose creation failed.
    column->xmlSchemaCollection = name;
    WriteLogLine("", Join({Text("XML schema added: "), table, Text(" "), element_name}).Text(),
                 255);
    return 0;
  }
  WriteLogLine("",
               Join({Text("Unable to add XML schema: "), table, Text(" "), element_name,
                     Text("\r\n"), GetFailureText(status)})
                   .Text(),
               255);
  return 0;
}

int SqlStorage::CreateXmlSchemaCollection(SqlConnObject* connection, const BmStr& name,
                                          const BmStr& text) {
  // The schema carries form texts (titles, defaults): its quotes are
  // doubled so that it stays one SQL string.
  SqlBuilder sql;
  sql << "CREATE XML SCHEMA COLLECTION " << name << " AS '" << EscapeSqlQuotes(text) << "'";
  return ExecSql(connection, sql.Str());
}
