// The pairs of a NameValueList as standard strings, in order.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "util/name_value_list.h"

using Pairs = std::vector<std::pair<std::string, std::string>>;

inline Pairs PairsOf(const NameValueList& list) {
  Pairs out;
  for (const NameValuePair* pair : list.pairs) {
    out.emplace_back(std::string(pair->name.Text(), pair->name.length),
                     std::string(pair->value.Text(), pair->value.length));
  }
  return out;
}
