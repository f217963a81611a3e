// The id of a catalog record.
#pragma once

#include <cstdint>

class XmElem;

// The value of the record's "id" child; false when it has none or the
// value is not an integer.
bool GetRecordId(XmElem* record, uint64_t* id);
