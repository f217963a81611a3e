// Obscuring short texts (stored passwords, settings): the simple pair XORs
// with a repeating key and writes Base64; the standard pair is util's
// scrambler. Neither is strong encryption.
#pragma once

#include "builtins/builtin_constructors.h"

TARVO_BUILTIN(StrSimpleEncryptFunction);
TARVO_BUILTIN(StrSimpleDecryptFunction);
TARVO_BUILTIN(StrStdEncryptFunction);
TARVO_BUILTIN(StrStdDecryptFunction);
