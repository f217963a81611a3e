// Where clauses asked of the same 2000 records kept three ways (an indexed
// block-file catalog, the same without its indexes, a PostgreSQL catalog),
// each with its SQL twin for psql. Records: id 1..2000, f = id % 97,
// g = id * 7 % 53, h = 'h' + id % 5.
#pragma once

#include <string>
#include <vector>

struct XqSameAnswerCase {
  const char* where;  // XQuery, over $e
  const char* sql;    // the same condition in SQL
};

inline const std::vector<XqSameAnswerCase>& SameAnswerCases() {
  static const std::vector<XqSameAnswerCase> cases = {
      {"$e/f = 5", "f = 5"},
      {"$e/f != 5 and $e/g = 3", "f <> 5 AND g = 3"},
      {"$e/f > 90", "f > 90"},
      {"$e/f >= 90", "f >= 90"},
      {"$e/f < 3", "f < 3"},
      {"$e/f <= 3", "f <= 3"},
      {"$e/f > 10 and $e/f < 20", "f > 10 AND f < 20"},
      {"$e/f < 20 and $e/f > 10", "f < 20 AND f > 10"},
      {"$e/f >= 10 and $e/f <= 20 and $e/g = 4", "f >= 10 AND f <= 20 AND g = 4"},
      {"$e/f = 5 and $e/g = 44", "f = 5 AND g = 44"},
      {"$e/f = 5 or $e/h = 'h1'", "f = 5 OR h = 'h1'"},
      {"$e/f = 5 or $e/g = 7", "f = 5 OR g = 7"},
      {"$e/g = 3 or $e/g = 4 or $e/f = 6", "g = 3 OR g = 4 OR f = 6"},
      {"($e/f = 1 or $e/f = 2) and $e/g < 30", "(f = 1 OR f = 2) AND g < 30"},
      {"($e/f != 5 or $e/g = 9) and $e/g > 40", "(f <> 5 OR g = 9) AND g > 40"},
      {"MatchSome($e/f, (1, 2, 3))", "f IN (1, 2, 3)"},
      {"MatchSome($e/f, ())", "false"},
      {"MatchSome($e/f, 4) and $e/h = 'h2'", "f = 4 AND h = 'h2'"},
      {"$e/h = 'h3'", "h = 'h3'"},
      {"$e/h = 'h3' and $e/f > 50", "h = 'h3' AND f > 50"},
      {"$e/f = 1000", "f = 1000"},
      {"$e/id <= 1000", "id <= 1000"},
      {"$e/id > 1990 or $e/f = 0", "id > 1990 OR f = 0"},
      {"$e/f > 10 and $e/g < 50", "f > 10 AND g < 50"},
      {"$e/g > 50 or $e/f < 1", "g > 50 OR f < 1"},
      {"$e/f >= 96", "f >= 96"},
      {"$e/g <= 0", "g <= 0"},
      {"$e/f > 40 and $e/f < 45 and $e/g > 20", "f > 40 AND f < 45 AND g > 20"},
      {"$e/h != 'h0' and $e/f = 7", "h <> 'h0' AND f = 7"},
      {"$e/f > 95 or $e/g > 51", "f > 95 OR g > 51"},
  };
  return cases;
}

// Orders each where is asked with; the first leaves the order open.
inline const std::vector<std::pair<const char*, const char*>>& SameAnswerOrders() {
  static const std::vector<std::pair<const char*, const char*>> orders = {
      {"", ""},
      {"order by $e/f, $e/id", "ORDER BY f, id"},
      {"order by $e/g descending, $e/id", "ORDER BY g DESC, id"},
  };
  return orders;
}
