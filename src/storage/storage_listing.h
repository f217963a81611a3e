// The static files of a database's storage folder with their contents,
// for databases without storage of their own (cluster copies of static
// data). Top-level folders "obj", "secondary", "ft", "ft2", names that
// begin with '_', '!' or '@' or end with a blank, and top-level files are
// left out; below the top everything is listed, each folder in byte order
// of its names. Names are "/" + the path below the storage folder.
#pragma once

#include "base/owned_str_array.h"
#include "base/t_array.h"

class BmBlock;
class BmStr;
class XmDb;

// Both lists are emptied first (the blocks are the caller's afterwards).
// 2 ("Action cancelled") when the server or the thread is stopping; the
// lists then hold what was gathered.
[[nodiscard]] int ListDbStorageFiles(XmDb* db, OwnedStrArray* names, TArray<BmBlock*>* blocks);
[[nodiscard]] int ListStorageFolder(const BmStr& folder, const BmStr& prefix, OwnedStrArray* names,
                                    TArray<BmBlock*>* blocks);
