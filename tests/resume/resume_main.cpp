// The process's text mode comes first: the keyword lists keep the mode in
// force when they are filled.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/bm_str.h"
#include "base/char_tables.h"
#include "base/wide_lower_case_map.h"
#include "platform/code_page.h"
#include "host/host_hooks.h"
#include "resume/cp_parser.h"
#include "resume_mode.h"
#include "scriptlib/script_runtime.h"

namespace {
ResumeTestMode mode;
}

const ResumeTestMode& CurrentResumeMode() { return mode; }

namespace {
std::string Convert(const std::string& utf8, uint64_t code_page) {
  std::vector<char16_t> wide(utf8.size() + 1);
  const size_t units =
      platform::MultiByteToWide(platform::kCodePageUtf8, utf8.data(), utf8.size(), wide.data(), wide.size());
  std::vector<char> bytes(units + 1);
  const size_t n = platform::WideToMultiByte(code_page, wide.data(), units, bytes.data(), bytes.size());
  return std::string(bytes.data(), n);
}
}  // namespace

BmStr ProcessText(const std::string& utf8) {
  const std::string text = Utf8Mode ? utf8 : Convert(utf8, mode.cyrillic ? 1251 : 1250);
  BmStr out;
  (void)out.AssignBytes(text.data(), text.size());
  return out;
}

std::string Win1251(const char* utf8) { return Convert(utf8, 1251); }

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const char* name = argc > 1 ? argv[1] : "resume";
  mode.cyrillic = strstr(name, "_en") == nullptr;
  mode.utf8 = strstr(name, "_cp") == nullptr;
  // The name packages are read from the disk beside the program.
  InstallHostHooks();
  SelectCharacterTablesForLanguage(mode.cyrillic ? nullptr : "en");
  SetProcessCodePage(mode.utf8 ? 65001 : mode.cyrillic ? 1251 : 1250);
  // UTF-8 words compare through the map the server loads at start.
  if (LoadLowerCaseMapping() != 0) return 2;
  if (InitScriptRuntime() != 0 || RegisterContentParserClass() != 0) return 2;
  return RUN_ALL_TESTS();
}
