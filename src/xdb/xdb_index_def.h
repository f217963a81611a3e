// XdbIndexDef: the definition of one index of a catalog.
//
// Least form: only what the key ordering reads, the ignore-case flag of the
// indexed element. The index issue adds the key path, the chunk list and
// the dirty and rebuild marks.
#pragma once

struct XdbIndexDef {
  bool ignore_case = false;
};
