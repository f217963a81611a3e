// Password hashes, digests and checksums, hexadecimal text of bytes, and
// the value order of scripts (Min, Max, Compare).
#pragma once

#include "builtins/builtin_constructors.h"

TARVO_BUILTIN(PasswordHashFunction);
TARVO_BUILTIN(PasswordVerifyFunction);
TARVO_BUILTIN(HexDataFunction);
TARVO_BUILTIN(DataFromHexFunction);
TARVO_BUILTIN(MinFunction);
TARVO_BUILTIN(MaxFunction);
TARVO_BUILTIN(CompareFunction);
TARVO_BUILTIN(CRCFunction);
TARVO_BUILTIN(FNV1a64Function);
TARVO_BUILTIN(Md5Function);
TARVO_BUILTIN(Md5HexFunction);
TARVO_BUILTIN(PamMd5Function);
TARVO_BUILTIN(CheckPamMd5Function);
TARVO_BUILTIN(SHA1Function);
TARVO_BUILTIN(SHA1Base64Function);
TARVO_BUILTIN(SHA256Function);
