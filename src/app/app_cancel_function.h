// The script function Cancel: ends the running script with status 2, which
// the application's event methods (OnCheckReadAccess and the other access
// checks) read as a refusal. Only this least form exists: no message, no
// arguments read.
#pragma once

#include <cstdint>

#include "script/js_environment.h"

int CancelFunction(uint64_t name, JsArgList* args, JsEnvironment* env, const JsSourcePos& position,
                   BmVariant* result);
// Binds Cancel in the Global environment unless a function of that name is
// bound already; after the environments exist.
[[nodiscard]] int RegisterCancelFunction();
