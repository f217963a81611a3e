// The wide lower-case map: entry i is the lower-case form of the UTF-16
// code unit i. Loaded at most once, at start-up in UTF-8 mode, from
// "app/qa_lcmapping.bin" beside the program, and never changed or freed
// afterwards; reads take no lock.
//
// File layout (no header): 65536 entries of 2 bytes, big-endian, entry i at
// offset 2i. Bytes past offset 131072 are not read.
#pragma once

#include <cstdint>

inline constexpr uint64_t kWideLowerCaseMapBytes = 131072;
inline constexpr const char kWideLowerCaseMapFile[] = "app/qa_lcmapping.bin";

// The table, or null while it is not loaded.
extern const uint16_t* WideLowerCaseMap;

inline bool IsWideLowerCaseMapLoaded() { return WideLowerCaseMap != nullptr; }

// A code point folded through the map; unchanged when the map is not loaded
// or the code point lies outside the Basic Multilingual Plane.
inline uint32_t FoldCodePoint(uint32_t code_point) {
  return WideLowerCaseMap != nullptr && code_point < 0x10000 ? WideLowerCaseMap[code_point]
                                                             : code_point;
}

// Loads the map from the program's folder on disk unless it is loaded. 0,
// or the status of the failed open (20 missing, 19 access denied, 3
// otherwise) or read (7 when the file ends early, 5 when memory runs out);
// the map then stays unloaded. The server's start-up reads the file through
// the layered file access instead (util/lower_case_map_file.h); this form
// serves tools and tests.
[[nodiscard]] int LoadLowerCaseMapping();
// The same from a given file.
[[nodiscard]] int LoadLowerCaseMappingFrom(const char* path);
// The map from the bytes of the file (at least kWideLowerCaseMapBytes; more
// are ignored): 0, 7 when fewer arrive, 5 when memory runs out. Nothing
// changes when the map is loaded.
[[nodiscard]] int SetLowerCaseMappingBytes(const uint8_t* bytes, uint64_t n);

// Test seam: forgets the loaded map (the table is freed).
void UnloadLowerCaseMappingForTest();
