// The translation of a catalog-bound FLWOR into SQL: its where condition
// (what the server cannot evaluate stays as a rest for memory), its order
// keys with the joins of foreign display names, and full-text conditions
// answered by the server or by the database's full-text provider.
#pragma once

#include <cstdint>
#include <vector>

#include "base/bm_block.h"
#include "base/bm_str.h"
#include "base/bm_variant.h"
#include "storage/xq_node.h"

class BmObject;
class SqlSeq;
class SqlStorage;
class XmCatalog;
class XmDb;
class XmFormElem;

// What the translation needs of the layers above: the in-memory run of a
// FLWOR's remaining clauses over a sequence's rows (any enumerable of
// records: the SQL storage's SqlSeq, the ADO storage's XmSqlSeq), set at
// start-up by the XQuery folder; tests install doubles. Unset: no in-memory run (3). The
// full-text provider of a database comes from storage/own_ft_search.h.
struct SqlXqHooks {
  int (*eval_flwor_over_sql_seq)(XqNode* flwor, BmObject* rows, BmVariant* out) = nullptr;
};
SqlXqHooks& GetSqlXqHooks();

// One foreign-record join made by an order key.
struct SqlJoin {
  BmStr foreignTable;  // the foreign catalog's table text
  BmStr localField;    // column of the record
  bool localMultiple = false;
  bool localIdInteger = false;
  BmStr foreignField;
};

struct SqlXqTranslation {
  XqNode* flwor = nullptr;
  std::vector<SqlJoin> joins;
  bool orderedById = false;
  int status = 0;           // set by a full-text condition: the query fails with it
  BmBlock prefix;           // statements to run before the query (temporary id tables)
  uint32_t tempTables = 0;  // one numbered table per long id list
};

// The range variable of a catalog FLWOR: its one for clause's.
inline uint64_t FlworVariable(const XqNode* flwor) {
  return flwor->clauses.empty() ? 0 : flwor->clauses[0].var;
}

// Translates node (a where condition of catalog with variable var, columns
// written alias.[column]). True when it was translated whole; false with
// *rest (when asked) holding the untranslated part and *out the
// translated part.
bool TranslateXqCondition(SqlStorage* storage, const XqNode* node, SqlXqTranslation* translation,
                          XmCatalog* catalog, uint64_t var, const char* alias, BmStr* out,
                          XqNodePtr* rest);
// Whether the key became an ORDER BY item (text ends in " ASC" or " DESC").
bool TranslateOrderKey(SqlStorage* storage, const XqOrderSpec& entry,
                       SqlXqTranslation* translation, BmStr* out);
