// The hosted side's road into the global mapping table: it is handed the
// address of AddGlobalMappings at start-up and may call it from any thread
// at any time.
#pragma once

#include <cstdint>

// Adds the pairs of a text "source:target;source:target" (values may be
// quoted); a relative path ('\' read as '/') is joined to the program
// folder. Pairs are appended: a source named before keeps its earlier
// target too. 1 when the text was read (an empty one adds nothing), 0 when
// it could not be, or the table could not take it, with the table as it
// was.
extern "C" int32_t AddGlobalMappings(const char* text, int64_t length);

// Hands AddGlobalMappings' address to "Kavro.Core.StaticPrime.SetZqMappingFunc"
// (DotNetHostHooks::set_mapping_callback); its answer is not used.
void SetDotNetVfsMappingCallback();
