// Catalog-bound FLWOR queries as one paged SELECT and one count: what the
// translation cannot do stays with the FLWOR for the XQuery engine, which
// runs it over the sequence's rows, announced by a console warning.
#include <cstring>

#include "base/name_atom_table.h"
#include "base/number_text.h"
#include "base/runtime_hooks.h"
#include "forms/xm_form_elem.h"
#include "script/js_array.h"
#include "sql/sql_builder.h"
#include "sql/sql_seq.h"
#include "sql/sql_storage.h"
#include "sql/sql_xq_translation.h"
#include "storage/xm_catalog.h"
#include "util/global_settings.h"

namespace {

bool NoLockOn() {
  return GlobalSettings.GetValue("SQL-NOLOCK") == nullptr || IsGlobalSettingOn("SQL-NOLOCK");
}

void Warn(const char* text, const BmStr& query) {
  WriteLogLine("", StrConcatText(text, query).Text(), 255);
}

}  // namespace

int CreateQuerySeq(SqlStorage* storage, const BmStr& sql, const BmStr& count_sql,
                   XmCatalog* catalog, const TArray<uint64_t>& fields, uint64_t page_size,
                   bool read_first_page, SqlSeq** out) {
  SqlSeq* seq = SqlSeq::New(storage, catalog, sql, count_sql, fields, page_size);
  if (seq == nullptr) return 5;
  if (read_first_page) {
    if (int status = seq->LoadPage(0)) {
      seq->Release();
      return status;
    }
  }
  *out = seq;
  return 0;
}

int SqlStorage::XQuery(XQueryRequest* query, XmCatalog* catalog, BmObject** out) {
  XqNode* flwor = query->flwor;
  if (flwor == nullptr || catalog == nullptr) return 3;
  SqlXqTranslation translation;
  translation.flwor = flwor;
  BmStr where;
  XqNodePtr rest;
  bool has_rest = false;
  if (flwor->where != nullptr) {
    BmStr condition;
    bool whole = TranslateXqCondition(this, flwor->where.get(), &translation, catalog,
                                      FlworVariable(flwor), "t", &condition, &rest);
    if (translation.status != 0) return translation.status;
    if (!whole && rest == nullptr) {
      rest = flwor->where->Clone();
      condition.Free();
    }
    has_rest = rest != nullptr;
    if (!has_rest && condition.length == 5 && memcmp(condition.Text(), "false", 5) == 0) {
      JsArray* empty = JsArray::New();
      if (empty == nullptr) return 5;
      empty->hierarchical = strstr(query->text.Text(), "/Hier(") != nullptr;
      *out = empty;
      return 0;
    }
    if (!condition.IsEmpty()) where = StrConcatText(" WHERE ", condition);
    flwor->where = std::move(rest);
  }
  SqlBuilder order;
  bool order_translated = true;
  for (const XqOrderSpec& entry : flwor->orderSpecs) {
    BmStr key;
    if (!TranslateOrderKey(this, entry, &translation, &key)) {
      order_translated = false;
      break;
    }
    order << (order.empty() ? " ORDER BY " : ", ") << key;
  }
  if (order_translated) {
    flwor->orderSpecs.clear();
  } else {
    order = SqlBuilder();
  }
  if (has_rest) Warn("WARNING: XQuery cannot be fully optimized for SQL:  ", query->text);
  if (!order_translated) Warn("WARNING: XQuery order cannot be optimized for SQL:  ", query->text);

  BmStr table = QuoteIdentifier(MemberNameTable().GetName(catalog->name));
  BmStr no_lock = BmStr::FromText(dbType == kSqlDbMsSql && NoLockOn() ? " WITH (NOLOCK)" : "");
  BmStr prefix;
  {
    BmBlock copy;
    copy.Assign(translation.prefix);
    copy.DetachStr(&prefix);
  }
  TArray<uint64_t> fields;
  for (uint64_t atom : flwor->fieldNames) {
    if (fields.Append(atom) != 0) return 5;
  }
  BmStr select = BuildSelectColumns(catalog->recordElem, fields, BmStr::FromText("t"));
  SqlBuilder count;
  count << prefix << "SELECT count(*) FROM " << table << " " << ColumnAlias(BmStr::FromText("t"))
        << no_lock << where;
  SqlBuilder sql;
  sql << prefix << "SELECT " << select;
  if (translation.joins.empty()) {
    sql << " FROM " << table << " " << ColumnAlias(BmStr::FromText("t")) << no_lock;
  } else {
    for (size_t i = 0; i < translation.joins.size(); ++i) {
      const SqlJoin& join = translation.joins[i];
      BmStr r = StrConcatText("r", FormatUInt(i + 1));
      sql << ", " << r << "." << QuoteIdentifier(join.foreignField) << " AS "
          << QuoteIdentifier(StrConcat(StrConcat(r, BmStr::FromText("__")), join.foreignField));
    }
    sql << " FROM " << table << " AS t" << no_lock;
    for (size_t i = 0; i < translation.joins.size(); ++i) {
      const SqlJoin& join = translation.joins[i];
      BmStr r = StrConcatText("r", FormatUInt(i + 1));
      sql << "\r\n LEFT JOIN\r\n"
          << join.foreignTable << " AS " << r << no_lock << "\r\n ON t."
          << QuoteIdentifier(join.localField);
      if (join.localMultiple) {
        sql << ".value( '" << join.localField << "[1]'"
            << (join.localIdInteger ? ", 'bigint'" : ", 'varchar'") << " )";
      }
      sql << " = " << r << "." << QuoteIdentifier(BmStr::FromText("id"));
    }
  }
  sql << where << order.Str();
  uint64_t page_size = 0;
  if (order_translated && usePagination && query->options.byIdLookup == 0) {
    if (!translation.orderedById) {
      sql << (order.empty() ? " ORDER BY " : ", ") << QuoteIdentifier(BmStr::FromText("id"));
    }
    sql << " OFFSET " << ParamPlaceholder(0);
    if (dbType == kSqlDbPostgres) {
      sql << " LIMIT " << ParamPlaceholder(1);
    } else {
      sql << " ROWS FETCH NEXT " << ParamPlaceholder(1) << " ROWS ONLY";
    }
    page_size = query->options.count > 0 ? static_cast<uint64_t>(query->options.count) : pageSize;
  }
  SqlSeq* seq = nullptr;
  if (int status = CreateQuerySeq(this, sql.Str(), count.Str(), catalog, fields, page_size,
                                  query->options.start == 0, &seq)) {
    return status;
  }
  if (!has_rest && order_translated) {
    *out = seq;
    return 0;
  }
  SqlXqHooks& hooks = GetSqlXqHooks();
  int status = 3;
  BmVariant value;
  if (hooks.eval_flwor_over_sql_seq != nullptr) {
    status = hooks.eval_flwor_over_sql_seq(flwor, seq, &value);
  }
  seq->Release();
  if (status != 0) return status;
  if (value.kind != kKindObject || value.object == nullptr) {
    ReleaseValueObject(value);
    return 3;
  }
  *out = value.object;
  return 0;
}
