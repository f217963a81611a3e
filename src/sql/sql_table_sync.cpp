// Table synchronisation: a wanted table created, or its missing columns
// added and its misfit columns altered, and the DDL of indexes, full-text
// indexes and the legacy XML conversion. The schema is only ever added to
// or widened; no column is dropped.
#include "base/raise_error.h"
#include "base/runtime_hooks.h"
#include "sql/sql_builder.h"
#include "sql/sql_storage.h"
#include "sql_text_pieces.h"

namespace {

// The MS SQL full-text entry of a column: the large-field data carries its
// document type in the suffix column.
BmStr FullTextColumnEntry(const BmStr& table, const ColumnSpec& column) {
  SqlBuilder entry;
  entry << "[" << column.name << "]";
  // A length of 4 together with the ending "data" means that the whole name is meant; a longer
  // name such as "metadata" does not match.
  if (SameName(table, BmStr::FromText(kLargeFieldsTable)) && column.name.length == 4 &&
      column.name.EndsWith("data")) {
    entry << " TYPE COLUMN [suffix]";
  }
  return entry.Str();
}

// The pointer leads into the table's own column array, so it must not be kept across a change of
// that array.
const ColumnSpec* FindCachedColumn(const TableSpec& table, const BmStr& name) {
  for (const ColumnSpec& column : table.columns) {
    if (SameName(column.name, name)) return &column;
  }
  return nullptr;
}

}  // namespace

// Tells whether the existing column can stay as it is. Besides equal types, an MS SQL datetime
// serves for a wanted date, and a PostgreSQL smallint for a wanted tinyint, which has that type
// there anyway. A NOT NULL column misfits when the wanted one is nullable and no key, since it
// would refuse NULLs; the opposite case fits, so an existing nullable column is not tightened.
// Lengths are compared in SyncTable.
bool SqlStorage::ColumnsFit(const ColumnSpec& wanted, const ColumnSpec& cached) const {
  bool same_type = wanted.typeCode == cached.typeCode ||
                   (dbType == kSqlDbMsSql && wanted.typeCode == kSqlColDate &&
                    cached.typeCode == kSqlColDateTime) ||
                   (dbType == kSqlDbPostgres && wanted.typeCode == kSqlColTinyInt &&
                    cached.typeCode == kSqlColSmallInt);
  return same_type && wanted.isArray == cached.isArray &&
         (wanted.isPrimaryKey || wanted.notNull || !cached.notNull);
}

// Works against the schema cache, not the server: a table missing from the cache is created and a
// copy of its spec is cached, otherwise the columns are sorted into added, modified and remaining
// ones. A failure to add columns ends the call, while a failure to modify them is logged and the
// work goes on.
int SqlStorage::SyncTable(SqlConnObject* connection, const TableSpec& wanted) {
  TableSpec* cached = schemaCache.FindTable(wanted.name);
  if (cached == nullptr) {
    int status = CreateTable(connection, wanted);
    if (status != 0) return status;
    TableSpec* copy = wanted.Copy();
    if (copy == nullptr) return 5;
    // The cache takes over the copy once Append succeeds; until then it has to be deleted here.
    if (schemaCache.tables.Append(copy) != 0) {
      delete copy;
      return 5;
    }
    return 0;
  }
  ColumnSpecArray remaining;
  // Starts as a copy of all cached columns and loses each one that a wanted column matches. What
  // is left at the end exists in the table but is not wanted.
  if (remaining.Assign(cached->columns) != 0) return 5;
  ColumnSpecArray added;
  ColumnSpecArray modified;
  for (const ColumnSpec& column : wanted.columns) {
    uint64_t i = 0;
    while (i < remaining.count && !SameName(remaining[i].name, column.name)) ++i;
    int status = 0;
    if (i == remaining.count) {
      status = added.Append(column);
    } else {
      // A reference into remaining, so the column is removed from that array only after the last
      // use of existing.
      const ColumnSpec& existing = remaining[i];
      if (!ColumnsFit(column, existing)) {
        status = modified.Append(column);
      } else if (column.length > existing.length && existing.length != 0 &&
                 (dbType == kSqlDbPostgres || (!column.isPrimaryKey && !column.indexed))) {
        // Widening, for example from 50 to 100; a shorter wanted length changes nothing. A cached
        // length of 0 is not compared. On MS SQL, key and indexed columns keep their length,
        // because an index depends on them.
        status = modified.Append(column);
      } else if (!column.xmlSchemaCollection.IsEmpty() && existing.xmlSchemaCollection.IsEmpty()) {
        status = modified.Append(column);
        for (ColumnSpec& own : cached->columns) {
          if (SameName(own.name, column.name)) own.xmlSchemaCollection = column.xmlSchemaCollection;
        }
      }
      if (status == 0) status = RemoveColumnAt(&remaining, i);
    }
    if (status != 0) return status;
  }
  // Comes before the column changes, so that the old index does not stand in the way of altering
  // its columns.
  if (!wanted.fullText && cached->fullText) {
    if (int status = DropFullTextIndex(connection, wanted)) return status;
  }
  BmStr prefix = StrConcatText("SQL table ", wanted.name);
  if (added.count != 0) {
    LogLine(StrConcat(prefix, BmStr::FromText(": new fields added")));
    if (int status = AddColumns(connection, wanted, added, cached)) return status;
  }
  if (modified.count != 0) {
    LogLine(StrConcat(prefix, BmStr::FromText(": fields modified")));
    (void)ModifyColumns(connection, wanted, modified, cached);  // always 0: failures are logged
  }
  // These columns are merely logged; no statement is sent for them.
  if (remaining.count != 0) LogLine(StrConcat(prefix, BmStr::FromText(": fields deleted")));
  // Comes last, because the index may cover columns that were added just above.
  if (wanted.fullText && !cached->fullText) return CreateFullTextIndex(connection, wanted);
  return 0;
}

// Builds the shortened list aside and assigns it at the end, so a failed Append leaves the
// original array complete.
int SqlStorage::RemoveColumnAt(ColumnSpecArray* columns, uint64_t i) {
  ColumnSpecArray rest;
  for (uint64_t j = 0; j < columns->count; ++j) {
    if (j == i) continue;
    if (int status = rest.Append((*columns)[j])) return status;
  }
  return columns->Assign(rest);
}

// PostgreSQL marks the key on the column itself. MS SQL gets a named constraint instead, because
// the full-text index must refer to the key by name.
int SqlStorage::CreateTable(SqlConnObject* connection, const TableSpec& wanted) {
  bool ms = dbType == kSqlDbMsSql;
  SqlBuilder sql;
  sql << "CREATE TABLE " << QuoteIdentifier(wanted.name) << " (\r\n";
  bool first = true;
  for (const ColumnSpec& column : wanted.columns) {
    if (!first) sql << ", ";
    first = false;
    sql << QuoteIdentifier(column.name) << " " << SqlTypeText(column);
    if (column.isPrimaryKey && !ms) sql << " PRIMARY KEY";
    if (column.notNull) sql << " NOT NULL";
    sql << "\r\n";
  }
  bool large_fields = SameName(wanted.name, BmStr::FromText(kLargeFieldsTable));
  if (ms && wanted.columns.count != 0) {
    // The constraint takes the first column whatever its isPrimaryKey says, so on MS SQL the key
    // must stand first in the spec. For a table "docs" it is named PK_docs.
    sql << ", CONSTRAINT " << QuoteIdentifier(StrConcatText("PK_", BareTableName(wanted.name)))
        << " PRIMARY KEY " << (large_fields ? "NONCLUSTERED" : "CLUSTERED") << " ("
        << QuoteIdentifier(wanted.columns[0].name) << " ),\r\n";
  }
  sql << ")";
  if (int status = ExecSql(connection, sql.Str())) return status;
  if (ms && wanted.fullText && !SameName(wanted.name, BmStr::FromText(kStaticUrlsTable))) {
    return CreateFullTextIndex(connection, wanted);
  }
  return 0;
}

// Rows that already exist need a value when a NOT NULL column is added. Number columns get 0, and
// booleans their own default or false.
BmStr SqlStorage::AddedColumnDefault(const ColumnSpec& column) const {
  BmVariant value;
  // A range test: it relies on the number types having consecutive codes from tinyint to decimal.
  if (column.typeCode >= kSqlColTinyInt && column.typeCode <= kSqlColDecimal) {
    value.SetInteger(0);
  } else if (column.typeCode == kSqlColBoolean) {
    if (column.defaultValue.kind == kKindUndefined) {
      value.SetBool(false);
    } else {
      value.Assign(column.defaultValue);
    }
  } else {
    // A text column (a NOT NULL "parent_id") takes the empty text; true
    // would not convert to it on PostgreSQL.
    value.SetText("");
  }
  return FormatSqlLiteral(value);
}

// Adds all columns in one statement. MS SQL says ADD once before the list, as in "ADD a int, b
// int", while PostgreSQL repeats it, as in "ADD COLUMN a int, ADD COLUMN b int".
int SqlStorage::AddColumns(SqlConnObject* connection, const TableSpec& wanted,
                           const ColumnSpecArray& columns, TableSpec* cached) {
  bool pg = dbType == kSqlDbPostgres;
  SqlBuilder sql;
  sql << "ALTER TABLE " << QuoteIdentifier(wanted.name) << (pg ? "" : " ADD") << "\r\n";
  bool first = true;
  for (const ColumnSpec& column : columns) {
    if (!first) sql << ",\r\n";
    first = false;
    if (pg) sql << "ADD COLUMN ";
    sql << QuoteIdentifier(column.name) << " " << SqlTypeText(column);
    if (column.notNull) sql << " NOT NULL DEFAULT(" << AddedColumnDefault(column) << ")";
  }
  int status = ExecSql(connection, sql.Str());
  if (status == 0) {
    // A later preparation in this run compares with the table as it is now.
    for (const ColumnSpec& column : columns) {
      if (int added = cached->columns.Append(column)) return added;
    }
    return 0;
  }
  BmStr message = StrConcatText("Unable to add columns to SQL table '", wanted.name);
  (void)RaiseErrorWithInner(StrConcat(message, BmStr::FromText("'")).Text(), status);
  // The server's status travels as the inner error; the caller sees 8 for any failed ALTER.
  return 8;
}

// Runs in three steps: take the columns out of the full-text index, alter them, put them back. A
// failure is logged and the answer is still 0, so the caller cannot learn of it from the status.
int SqlStorage::ModifyColumns(SqlConnObject* connection, const TableSpec& wanted,
                              const ColumnSpecArray& columns, TableSpec* cached) {
  bool pg = dbType == kSqlDbPostgres;
  BmStr table = QuoteIdentifier(wanted.name);
  SqlBuilder sql;
  if (pg) sql << "ALTER TABLE " << table << "\r\n";
  bool first = true;
  for (const ColumnSpec& column : columns) {
    // SQL Server does not alter the type of a column while a full-text index covers it.
    if (sqlFullText && (column.fullText || !column.xmlSchemaCollection.IsEmpty())) {
      (void)DropFullTextColumn(connection, wanted.name, column.name);  // answers 0
    }
    BmStr name = QuoteIdentifier(column.name);
    if (pg) {
      // One ALTER TABLE with a list of actions: PostgreSQL takes no second
      // statement without a semicolon, and nullability is its own action.
      if (!first) sql << ",\r\n";
      // A column that was NOT NULL and becomes nullable gives "ALTER COLUMN a SET DATA TYPE int,
      // ALTER COLUMN a DROP NOT NULL". Key columns get no nullability action, since a primary key
      // implies NOT NULL.
      sql << "ALTER COLUMN\r\n " << name << " SET DATA TYPE " << SqlTypeText(column);
      const ColumnSpec* existing = FindCachedColumn(*cached, column.name);
      bool was_not_null = existing != nullptr && existing->notNull;
      if (!column.isPrimaryKey && column.notNull) {
        sql << ",\r\nALTER COLUMN " << name << " SET NOT NULL";
      } else if (!column.isPrimaryKey && was_not_null) {
        sql << ",\r\nALTER COLUMN " << name << " DROP NOT NULL";
      }
    } else {
      // T-SQL alters one column per ALTER TABLE, so the whole statement is repeated for each
      // column and the batch is sent at once.
      sql << "ALTER TABLE " << table << " ALTER COLUMN\r\n " << name << " " << SqlTypeText(column);
      // Has to be stated again: an ALTER COLUMN that leaves it out can turn the column nullable.
      if (column.notNull) sql << " NOT NULL";
      sql << "\r\n";
    }
    first = false;
  }
  int status = ExecSql(connection, sql.Str());
  // The cached columns stay as they were on failure, so a later preparation finds the same misfit
  // and tries again.
  if (status != 0) {
    BmStr message = StrConcatText("Unable to modify columns in SQL table '", wanted.name);
    int raised = RaiseErrorWithInner(StrConcat(message, BmStr::FromText("'")).Text(), status);
    LogLine(GetFailureText(raised));
  } else {
    // A later preparation in this run compares with the altered columns.
    for (const ColumnSpec& column : columns) {
      for (ColumnSpec& own : cached->columns) {
        if (SameName(own.name, column.name)) own.Assign(column);
      }
    }
  }
  // Columns taken out of the full-text index for the change go back in,
  // else their text would no longer be searched.
  for (const ColumnSpec& column : columns) {
    // Runs whether the change succeeded or not, because the columns left the index before it.
    // Columns taken out for their schema collection alone are not full-text columns and stay out.
    if (!sqlFullText || !column.fullText) continue;
    SqlBuilder add;
    add << "ALTER FULLTEXT INDEX ON " << table << " ADD ("
        << FullTextColumnEntry(wanted.name, column) << ")";
    (void)ExecSql(connection, add.Str());  // reported by ExecSql; the change itself stands
  }
  return 0;
}

int SqlStorage::DropFullTextColumn(SqlConnObject* connection, const BmStr& table,
                                   const BmStr& column) {
  SqlBuilder sql;
  sql << "ALTER FULLTEXT INDEX ON " << QuoteIdentifier(table) << " DROP ("
      << QuoteIdentifier(column) << ")";
  (void)ExecSql(connection, sql.Str());  // a column outside the index is no fault here
  return 0;
}

// KEY INDEX names the constraint that CreateTable builds for MS SQL, so both must form "PK_" plus
// the bare table name in the same way.
int SqlStorage::CreateFullTextIndex(SqlConnObject* connection, const TableSpec& wanted) {
  SqlBuilder sql;
  sql << "CREATE FULLTEXT INDEX ON [" << wanted.name << "] (\r\n";
  bool any = false;
  for (const ColumnSpec& column : wanted.columns) {
    if (!column.fullText) continue;
    if (any) sql << ",\r\n";
    any = true;
    sql << FullTextColumnEntry(wanted.name, column);
  }
  // An index without columns would be no valid statement, so nothing is sent and the call counts
  // as done.
  if (!any) return 0;
  sql << ")\r\nKEY INDEX [PK_" << BareTableName(wanted.name) << "]";
  return ExecSql(connection, sql.Str());
}

int SqlStorage::DropFullTextIndex(SqlConnObject* connection, const TableSpec& wanted) {
  SqlBuilder sql;
  sql << "DROP FULLTEXT INDEX ON [" << wanted.name << "]";
  return ExecSql(connection, sql.Str());
}

// Composes one CREATE INDEX statement from parts that depend on the kind. The order of the parts
// is fixed by the SQL grammar: columns or expression, then paths, included columns and finally the
// primary XML index.
int SqlStorage::CreateIndex(SqlConnObject* connection, const IndexSpec& index) {
  // The old values are converted before the index is built on them. A failed conversion ends the
  // call, and the index is not created.
  if (index.convertLegacyXml && index.columns.count != 0) {
    if (int status = ConvertLegacyFlatXmlFields(connection, index.table, index.columns.At(0))) {
      return status;
    }
  }
  // Indexed by the index kind, so the words must keep the order of the kind codes. The empty
  // entries give a plain "CREATE INDEX".
  static constexpr const char* kKindWords[] = {"",     " PRIMARY XML",   " XML", "",
                                               " XML", " SELECTIVE XML", ""};
  // A kind outside the known range is treated as a plain index, which also keeps the lookup in
  // kKindWords within bounds.
  int32_t kind = index.kind >= 0 && index.kind <= kSqlIndexGin ? index.kind : kSqlIndexPlain;
  SqlBuilder sql;
  sql << "CREATE" << kKindWords[kind] << " INDEX " << QuoteIdentifier(index.name) << " ON ";
  BmStr table = QuoteIdentifier(index.table);
  // Secondary XML indexes cover a single column, so only the first one is used. They build on a
  // primary XML index, named further down, which must exist before them.
  if (kind == kSqlIndexXmlPath || kind == kSqlIndexXmlProperty) {
    sql << table << "(" << QuoteIdentifier(index.columns.count != 0 ? index.columns.At(0) : BmStr())
        << ")";
  } else if (kind == kSqlIndexGin) {
    // The expression goes in as written, unlike the column names, which are quoted.
    sql << table << " USING GIN (" << index.expression << ")";
  } else {
    sql << table << "\r\n( ";
    for (uint64_t i = 0; i < index.columns.count; ++i) {
      if (i != 0) sql << ", ";
      sql << QuoteIdentifier(index.columns.At(i));
      // XML indexes accept no sort order, so the word is kept to plain indexes.
      if (kind == kSqlIndexPlain) sql << " ASC";
    }
    sql << " )";
  }
  if (kind == kSqlIndexSelectiveXml) {
    sql << "\r\nFOR (";
    // The paths get made-up names by position: "/a" and "/b" become FOR (p0='/a',p1='/b').
    for (uint64_t i = 0; i < index.paths.count; ++i) {
      if (i != 0) sql << ",";
      sql << "p" << i << "='" << index.paths.At(i) << "'";
    }
    sql << ")";
  }
  if (index.includeColumns.count != 0) {
    sql << "\r\nINCLUDE ( ";
    for (uint64_t i = 0; i < index.includeColumns.count; ++i) {
      if (i != 0) sql << ", ";
      sql << QuoteIdentifier(index.includeColumns.At(i));
    }
    sql << " )";
  }
  if (kind == kSqlIndexXmlPath) sql << " USING XML INDEX " << index.primaryXmlIndex << " FOR PATH";
  if (kind == kSqlIndexXmlProperty) {
    sql << " USING XML INDEX " << index.primaryXmlIndex << " FOR PROPERTY";
  }
  int status = ExecSql(connection, sql.Str());
  // A failed index is not entered in the cache, so a later preparation can try it again.
  if (status != 0) return status;
  // Known from now on, so that a second preparation in the same run does
  // not try to create it again.
  return schemaCache.AddIndexName(index.name);
}

// Wraps old values in a single root element: "<a>1</a>" becomes "<root><a>1</a></root>". The
// syntax, "+" and varchar(max), is that of MS SQL.
int SqlStorage::ConvertLegacyFlatXmlFields(SqlConnObject* connection, const BmStr& table,
                                           const BmStr& column) {
  SqlBuilder line;
  line << "Converting legacy flat xml fields: " << table << "." << column;
  LogLine(line.Str());
  BmStr t = QuoteIdentifier(table);
  BmStr c = QuoteIdentifier(column);
  SqlBuilder sql;
  // The WHERE clause skips NULLs and values that already begin with "<root>", so a second run,
  // perhaps after the index creation failed, does not wrap them twice.
  sql << "UPDATE " << t << " SET " << c << " = '<root>' + cast(" << c
      << " as varchar(max)) + '</root>' WHERE " << c << " is not null AND cast(" << c
      << " as varchar(max)) not like '<root>%'";
  int status = ExecSql(connection, sql.Str());
  if (status != 0) return status;
  LogLine(BmStr::FromText("Done"));
  return 0;
}
