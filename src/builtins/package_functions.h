// Encrypted packages (AES-256-CBC behind net's package header), keys derived
// from passwords, and the one process-wide application key with which
// scripts encrypt values without handling keys.
#pragma once

#include "builtins/builtin_constructors.h"

TARVO_BUILTIN(PackageEncryptFunction);
TARVO_BUILTIN(PackageDecryptFunction);
TARVO_BUILTIN(GeneratePrivateKeyFromPasswordFunction);
TARVO_BUILTIN(InitAppLevelEncryptionFunction);
TARVO_BUILTIN(AppLevelEncryptFunction);
TARVO_BUILTIN(AppLevelDecryptFunction);
