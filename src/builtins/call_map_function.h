// CollectCallMap(start [, with arguments [, format [, mode [, all threads]]]]):
// switches the call-map collection of the script engine's call hooks on and
// off. The collector is an object of the hosted class "Kavro.Core.CallMap",
// made on the first start and kept for the life of the process.
//
// Answers the collector's "Init" or "Flush" answer, or 2 for a start while
// collecting, 3 for a stop while not collecting, 0 after a failed call.
#pragma once

#include "builtins/builtin_constructors.h"

TARVO_BUILTIN(CollectCallMapFunction);
