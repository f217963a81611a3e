// StrPairArray: copying a list of owned {name, value} text pairs.
#pragma once

#include "util/name_value_list.h"

struct StrPairArray {
  // Makes target a copy of source pair by pair: existing pairs are
  // overwritten, missing ones created, surplus ones deleted. 0, or 5 when
  // memory runs out (target then holds a prefix of the copy).
  [[nodiscard]] static int Assign(NameValueList* target, const NameValueList& source);
};
