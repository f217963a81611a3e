// Feeds arbitrary text to the JSON reader: reading must end with a value or
// an error, never a crash, a hang or a leak. Whatever the writer makes of a
// value must read back, and one more round must write the same text (the
// first round may still change a value's form: -0 becomes 0, a real without
// decimals an integer).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/bm_block.h"
#include "base/bm_str.h"
#include "base/thread_error.h"
#include "scriptlib/json_reader.h"
#include "scriptlib/json_writer.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& first, const std::string& second) {
  fprintf(stderr, "%s\nfirst:  %s\nsecond: %s\n", what, first.c_str(), second.c_str());
  abort();
}

// Reads text and writes the value back; false when the text does not read.
bool ReadAndWrite(const std::string& text, std::string* written) {
  BmStr source;
  if (source.AssignBytes(text.data(), text.size()) != 0) return false;
  JsonImportOptions options;
  options.classObjects = false;
  BmVariant value;
  if (ParseJsonText(source, JsSourcePos(), options, &value) != 0) return false;
  BmBlock block;
  const int status = WriteJsonObject(value, &block, JsonExportOptions::Defaults(), 0);
  ReleaseValueObject(value);
  if (status != 0) Fail("the writer failed", text, std::to_string(status));
  written->assign(reinterpret_cast<const char*>(block.data), block.size);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("MEMORY_MIMALLOC", "0", 0);  // the sanitizers see every block
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string first;
  if (ReadAndWrite(std::string(reinterpret_cast<const char*>(data), size), &first)) {
    std::string second;
    if (!ReadAndWrite(first, &second)) Fail("written text does not read back", first, "");
    std::string third;
    if (!ReadAndWrite(second, &third)) Fail("written text does not read back", second, "");
    if (third != second) Fail("written text changes on every round", second, third);
  }
  ClearThreadError();
  return 0;
}
