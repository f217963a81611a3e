// Our side of the script micro-suite, shared by the suite benchmark (which
// times the run in its own process) and suite_runner (a process of its own
// per program, whose peak memory is set beside that of a peer's process).
#pragma once

#include <string>

namespace suite {

// The path of a file of bench/script_suite.
std::string SuitePath(const std::string& name);
// The whole file; empty when it cannot be read.
std::string ReadText(const std::string& path);

// Ready once: script environments, the script library and the class
// library of the methods case. False when something does not start.
bool PrepareOurs();
// CPU seconds of the calling thread around one run of the program's Main();
// the result text (with a line end) or the failure text in *output, -1 on
// failure.
double RunOurs(const std::string& source, std::string* output);

}  // namespace suite
