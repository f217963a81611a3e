// The program file and its folder.
//
// Stands in for the system's module-file-name query: reads /proc/self/exe.
#pragma once

#include <string>

namespace platform {

// The folder of the running program, without a trailing '/'; empty when the
// program file cannot be read.
std::string GetProgramDirectory();

// The full path of the running program's file; empty when it cannot be
// read.
std::string GetProgramFilePath();

}  // namespace platform
