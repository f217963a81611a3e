// The global constructors: dates, plain objects, arrays, enumerators,
// sequences, memory, file and standard streams, and mail messages. Each is
// a native function (js_environment.h); a returned object carries one
// reference for the receiver and a failing call returns none.
#pragma once

#include "script/js_environment.h"

#define TARVO_BUILTIN(name)                                                                 \
  int name(uint64_t atom, JsArgList* args, JsEnvironment* env, const JsSourcePos& position, \
           BmVariant* result)

TARVO_BUILTIN(DateFunction);
TARVO_BUILTIN(OptDateFunction);
TARVO_BUILTIN(ObjectFunction);
TARVO_BUILTIN(ArrayFunction);
TARVO_BUILTIN(ClassObjectsArrayFunction);
TARVO_BUILTIN(EnumeratorFunction);
TARVO_BUILTIN(SingleElemArrayFunction);
TARVO_BUILTIN(PlainSeqFunction);
TARVO_BUILTIN(BufStreamFunction);
// Opens with the path rule of "RESTRICTED-SYS-ACCESS" like every other file
// function: a path outside the allowed folders answers 21.
TARVO_BUILTIN(FileStreamFunction);
TARVO_BUILTIN(StdInputStreamFunction);
TARVO_BUILTIN(StdOutputStreamFunction);
TARVO_BUILTIN(MailMessageFunction);
