/*
 * Hands the search text to the shared full-text condition builder with fixed options.
 */
#include "ado/sql_ft_condition.h"

#include "sql/sql_text_rules.h"

BmStr BuildSqlFtCondition(const BmStr& text) { return BuildFullTextCondition(text, 0, true); }
