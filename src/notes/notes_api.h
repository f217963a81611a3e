// The process-wide binding to the Notes C API: loading it on first use,
// initialising each further thread, ending it, text conversions between
// the application code page and the library's character set, the text
// form of universal note identifiers, and library statuses as errors.
//
// The library is loaded under one lock; thread set-up runs outside it and
// touches only the calling thread. Once loaded, LoadNotesApi allocates
// nothing. Texts whose lengths the library's 16-bit arguments cannot hold
// are refused (3), never cut.
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "notes/notes_entry_points.h"

// Loads and initialises the library once per process ("nnotes.dll", from
// directory when that is non-empty and nothing is loaded yet) and the
// calling thread. The loader's status (with "FilePath"), 3 for a missing
// entry point or a failed initialisation, with a message naming the path
// (and the first missing entry point) and "FilePath"; after a failure the
// module is closed and nothing of the attempt remains.
[[nodiscard]] int LoadNotesApi(const BmStr& directory);
// Ends the library when it is loaded; the next LoadNotesApi loads anew.
void EndNotesApi();
// The bound entry points; valid while the library is loaded.
const NotesEntryPoints& NotesApi();
bool IsNotesApiLoaded();

// The OSTranslate modes of the current load.
uint16_t NotesToMode();
uint16_t NotesFromMode();

// Raises the library's message for status ("Lotus error <n>" when it has
// none); 8, or 3 when the error cannot be made.
[[nodiscard]] int RaiseNotesError(int32_t status);

// One conversion to the library's character set; 3 for texts above 32766
// bytes, whose lengths do not fit the call.
[[nodiscard]] int ToNotesText(const BmStr& text, BmStr* out);
// Conversion from the library's character set, in pieces of at most 32768
// bytes that never split a multi-byte character at their end.
[[nodiscard]] int FromNotesText(const char* text, uint64_t length, BmStr* out);

// The 32 upper-case hexadecimal digits of a 16-byte UNID, and back (13 for
// any other length or character).
BmStr UnidToText(const uint8_t unid[16]);
[[nodiscard]] int UnidFromText(const BmStr& text, uint8_t unid[16]);
