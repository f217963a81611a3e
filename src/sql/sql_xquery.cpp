// Catalog-bound FLWOR queries as one SELECT and one count: what the
// translation cannot do stays with the FLWOR for the XQuery engine, which
// runs it over the sequence's rows, announced by a console warning. The
// planning serves every SQL storage; the SQL storage's own statements page.
#include <cstring>

#include "base/name_atom_table.h"
#include "base/number_text.h"
#include "base/runtime_hooks.h"
#include "elements/elem_script_hooks.h"
#include "forms/xm_form_elem.h"
#include "script/js_array.h"
#include "sql/sql_builder.h"
#include "sql/sql_seq.h"
#include "sql/sql_storage.h"
#include "sql/sql_xq_translation.h"
#include "storage/xm_catalog.h"
#include "util/global_settings.h"

namespace {

// A setting that is absent counts as on, so NOLOCK hints are left out only when SQL-NOLOCK has a
// value that IsGlobalSettingOn rejects.
bool NoLockOn() {
  return GlobalSettings.GetValue("SQL-NOLOCK") == nullptr || IsGlobalSettingOn("SQL-NOLOCK");
}

void Warn(const char* text, const BmStr& query) {
  WriteLogLine("", QueryTextAsLogLine(StrConcatText(text, query)).Text(), 255);
}

}  // namespace

// Gives the sequence its setup statements before the first page is loaded, since they have to run
// ahead of the query. When that load fails the sequence is released here and *out stays untouched;
// 5 means the sequence could not be made.
int CreateQuerySeq(SqlStorage* storage, const BmStr& sql, const BmStr& count_sql,
                   const std::vector<BmStr>& setup, XmCatalog* catalog,
                   const TArray<uint64_t>& fields, uint64_t page_size, bool read_first_page,
                   SqlSeq** out) {
  SqlSeq* seq = SqlSeq::New(storage, catalog, sql, count_sql, fields, page_size);
  if (seq == nullptr) return 5;
  seq->setup = setup;
  if (read_first_page) {
    if (int status = seq->LoadPage(0)) {
      seq->Release();
      return status;
    }
  }
  *out = seq;
  return 0;
}

// Changes the FLWOR in place: its where becomes the untranslated rest, and its order keys are
// cleared once the server sorts by them. FinishSqlXQuery relies on this, because the in-memory run
// evaluates whatever is still on the node.
int PlanSqlXQuery(const SqlXqDialect& dialect, XQueryRequest* query, XmCatalog* catalog,
                  SqlXqPlan* plan, BmObject** empty) {
  XqNode* flwor = query->flwor;
  SqlXqTranslation& translation = plan->translation;
  translation.flwor = flwor;
  if (flwor->where != nullptr) {
    BmStr condition;
    XqNodePtr rest;
    SqlXqScope scope;
    scope.catalog = catalog;
    scope.var = FlworVariable(flwor);
    bool whole =
        TranslateXqCondition(dialect, flwor->where.get(), &translation, scope, &condition, &rest);
    // Tested before the rest is looked at: a failed full-text condition must end the query and not
    // pass for a condition left to memory.
    if (translation.status != 0) return translation.status;
    // Not whole and no rest means the translator could not split the condition. Memory then gets a
    // copy of all of it, and the text written so far is dropped so that it cannot filter rows on
    // the server.
    if (!whole && rest == nullptr) {
      rest = flwor->where->Clone();
      if (rest == nullptr) return 5;
      condition.Free();
    }
    plan->restWhere = rest != nullptr;
    // A condition that is exactly the five characters "false" matches no row, so an empty array
    // answers the query without a statement. This holds only with nothing left for memory; the
    // length test also keeps memcmp within the text.
    if (!plan->restWhere && condition.length == 5 && memcmp(condition.Text(), "false", 5) == 0) {
      JsArray* none = JsArray::New();
      if (none == nullptr) return 5;
      none->hierarchical = strstr(query->text.Text(), "/Hier(") != nullptr;
      *empty = none;
      return 0;
    }
    // For "a and b" where only a translates, a goes into WHERE and b stays on the FLWOR. After a
    // whole translation rest is null, so memory does not test the condition again.
    if (!condition.IsEmpty()) plan->where = StrConcatText(" WHERE ", condition);
    flwor->where = std::move(rest);
  }
  SqlBuilder order;
  // Order keys go to the server all together or not at all: after one failure plan->order stays
  // empty and the FLWOR keeps its full list, so memory sorts by every key.
  for (const XqOrderSpec& entry : flwor->orderSpecs) {
    BmStr key;
    if (!TranslateOrderKey(dialect, entry, &translation, &key)) {
      plan->orderTranslated = false;
      break;
    }
    order << (order.empty() ? " ORDER BY " : ", ") << key;
  }
  if (plan->orderTranslated) {
    flwor->orderSpecs.clear();
    plan->order = order.Str();
  }
  if (plan->restWhere) Warn("WARNING: XQuery cannot be fully optimized for SQL:  ", query->text);
  if (!plan->orderTranslated) {
    Warn("WARNING: XQuery order cannot be optimized for SQL:  ", query->text);
  }
  return 0;
}

// The text starts with a comma, so the caller must already have written a select list. Both loops
// number joins from 1 in the same order, which makes the r1 of a selected column the r1 of its
// LEFT JOIN.
void AppendSqlXqJoins(const SqlXqDialect& dialect, const std::vector<SqlJoin>& joins,
                      const BmStr& table, const BmStr& no_lock, SqlBuilder* sql) {
  for (size_t i = 0; i < joins.size(); ++i) {
    const SqlJoin& join = joins[i];
    BmStr r = StrConcatText("r", FormatUInt(i + 1));
    *sql << ", " << r << "." << dialect.Quote(join.foreignField) << " AS "
         << dialect.Quote(StrConcat(StrConcat(r, BmStr::FromText("__")), join.foreignField));
  }
  *sql << " FROM " << table << " AS t" << no_lock;
  for (size_t i = 0; i < joins.size(); ++i) {
    const SqlJoin& join = joins[i];
    BmStr r = StrConcatText("r", FormatUInt(i + 1));
    *sql << "\r\n LEFT JOIN\r\n"
         << join.foreignTable << " AS " << r << no_lock << "\r\n ON t."
         << dialect.Quote(join.localField);
    // A multiple field is stored as XML, so the join takes its first entry only: for an integer id
    // in field owner this gives t.[owner].value( 'owner[1]', 'bigint' ) = r1.[id].
    if (join.localMultiple) {
      *sql << ".value( '" << join.localField << "[1]'"
           << (join.localIdInteger ? ", 'bigint'" : ", 'varchar'") << " )";
    }
    *sql << " = " << r << "." << dialect.Quote(BmStr::FromText("id"));
  }
}

// Takes over the caller's reference to rows: it is either handed on as *out or released after the
// in-memory run, whether that run succeeded or not. Without an installed hook the status is 3.
int FinishSqlXQuery(const SqlXqPlan& plan, XqNode* flwor, BmObject* rows, BmObject** out) {
  if (!plan.restWhere && plan.orderTranslated) {
    *out = rows;
    return 0;
  }
  SqlXqHooks& hooks = GetSqlXqHooks();
  int status = 3;
  BmVariant value;
  if (hooks.eval_flwor_over_sql_seq != nullptr) {
    status = hooks.eval_flwor_over_sql_seq(flwor, rows, &value);
  }
  rows->Release();
  if (status != 0) return status;
  // A sequence result has to be an object. Any other value is released and reported as 3.
  if (value.kind != kKindObject || value.object == nullptr) {
    ReleaseValueObject(value);
    return 3;
  }
  *out = value.object;
  return 0;
}

int SqlStorage::XQuery(XQueryRequest* query, XmCatalog* catalog, BmObject** out) {
  XqNode* flwor = query->flwor;
  if (flwor == nullptr || catalog == nullptr) return 3;
  const SqlStorageXqDialect dialect(*this);
  SqlXqPlan plan;
  BmObject* empty = nullptr;
  if (int status = PlanSqlXQuery(dialect, query, catalog, &plan, &empty)) return status;
  if (empty != nullptr) {
    *out = empty;
    return 0;
  }
  const SqlXqTranslation& translation = plan.translation;
  BmStr table = QuoteIdentifier(MemberNameTable().GetName(catalog->name));
  BmStr no_lock = BmStr::FromText(dbType == kSqlDbMsSql && NoLockOn() ? " WITH (NOLOCK)" : "");
  BmStr prefix;
  {
    // DetachStr is called on a copy, so the plan's own prefix block keeps its content.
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
  // The count repeats prefix and WHERE because it is a statement of its own and may name the same
  // temporary tables. It needs no joins: a LEFT JOIN drops no row of t.
  count << prefix << "SELECT count(*) FROM " << table << " " << ColumnAlias(BmStr::FromText("t"))
        << no_lock << plan.where;
  SqlBuilder sql;
  sql << prefix << "SELECT " << select;
  if (translation.joins.empty()) {
    sql << " FROM " << table << " " << ColumnAlias(BmStr::FromText("t")) << no_lock;
  } else {
    AppendSqlXqJoins(dialect, translation.joins, table, no_lock, &sql);
  }
  sql << plan.where << plan.order;
  uint64_t page_size = 0;
  // Paging needs the server's order to be the final one; if memory still has to sort, it needs all
  // the rows and not one page. Otherwise page_size stays 0 and no OFFSET is written.
  if (plan.orderTranslated && usePagination && query->options.byIdLookup == 0) {
    // The id breaks ties: rows with equal keys could otherwise change places between two page
    // queries and show up twice or not at all. It also supplies the ORDER BY that OFFSET ... FETCH
    // requires when the query has no keys.
    if (!translation.orderedById) {
      sql << (plan.order.IsEmpty() ? " ORDER BY " : ", ") << QuoteIdentifier(BmStr::FromText("id"));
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
  // Page 0 is read at once only for a caller that starts at row 0, so a failing statement is then
  // reported here; for a later start that page would be loaded for nothing.
  if (int status = CreateQuerySeq(this, sql.Str(), count.Str(), translation.setup, catalog, fields,
                                  page_size, query->options.start == 0, &seq)) {
    return status;
  }
  return FinishSqlXQuery(plan, flwor, seq, out);
}
