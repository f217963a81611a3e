// The naming rules between an object type and the places that hold its
// objects (folders under "obj", generated catalogs, SQL tables), and
// whether a type names its documents by text ids.
//
// Suffixes compare the last bytes exactly, with case: "Day" -> "Daies",
// "DAY" -> "DAYs". SingularizeName is not the inverse of PluralizeName
// ("boxes" -> "boxe"); an empty answer means "not a plural".
#pragma once

#include "base/bm_str.h"

struct ObjectTypeEntry;

BmStr PluralizeName(const BmStr& name);
BmStr SingularizeName(const BmStr& name);

// The type's "id" element is a string.
bool ObjectTypeHasStringIds(const ObjectTypeEntry& type);
