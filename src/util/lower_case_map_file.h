// The wide lower-case map read at start-up through the layered file access,
// so that a mount of the virtual file system or a global mapping may serve
// "app/qa_lcmapping.bin" as it serves every other file of the program.
#pragma once

// Loads the map from the program's folder unless it is loaded: 0, or the
// status of the read (20 missing, 19 access denied, 7 when the file is
// shorter than the map, 5 when memory runs out); the map then stays
// unloaded.
[[nodiscard]] int LoadLowerCaseMappingFile();
