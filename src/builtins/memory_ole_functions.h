// The server's memory (its resident size, giving memory back) and OLE
// objects as databases store them in binary fields, a packaged file most
// usefully. Global only; restricted callers are refused.
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "builtins/builtin_constructors.h"

class TFile;

struct StoredOleObject {
  BmStr className;
  BmStr fileName;  // a packaged file's label; empty for other classes
  uint64_t dataSize = 0;
};

// Reads the headers of a stored object; the stream stands at its data
// afterwards. 13 for a malformed header, the stream's status (7) when it
// ends inside one.
[[nodiscard]] int ReadStoredOleObject(TFile* stream, StoredOleObject* object);

TARVO_BUILTIN(GetCurProcessUsedMemorySizeFunction);
TARVO_BUILTIN(CollectMemoryFunction);
TARVO_BUILTIN(ParseStoredOleObjectFunction);
