// Values looked at themselves: the primitive value, the emptiness test,
// the literal of a value in script, XQuery, XML and SQL, and JSON text in
// and out. Native functions (js_environment.h); none refuses a restricted
// caller.
#pragma once

#include "builtins/builtin_constructors.h"

TARVO_BUILTIN(RValueFunction);
TARVO_BUILTIN(IsEmptyValueFunction);
TARVO_BUILTIN(CodeLiteralFunction);
// ParseJson, DecodeJson and EvalExtCodeLiteral.
TARVO_BUILTIN(ParseJsonFunction);
// "MaxDepth" is kept within 0 to 256 levels.
TARVO_BUILTIN(EncodeJsonFunction);
// A type code that does not convert reads as 1000 (by the value's kind).
TARVO_BUILTIN(XQueryLiteralFunction);
TARVO_BUILTIN(XmlStrFunction);
TARVO_BUILTIN(XmlAttrEncodeFunction);
TARVO_BUILTIN(SqlLiteralFunction);
