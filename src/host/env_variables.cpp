/*
 * Passes names and values between the process text and the system's environment, converting in
 * both directions. Expansion converts the whole string once, works on system text throughout and
 * converts the result back at the end.
 */
#include "host/env_variables.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "host/system_text.h"

BmStr GetEnvVariable(const char* name) {
  const char* value = getenv(ProcessToSystemText(name).c_str());
  if (value == nullptr) return BmStr();
  return SystemToProcessText(value, strlen(value));
}

int SetEnvVariable(const char* name, const char* value) {
  std::string system_name = ProcessToSystemText(name);
  if (system_name.empty() || system_name.find('=') != std::string::npos) return 22;
  if (setenv(system_name.c_str(), ProcessToSystemText(value).c_str(), 1) != 0) return 22;
  return 0;
}

void ExpandEnvStrings(BmStr* text) {
  std::string in = ProcessToSystemText(text->Text());
  std::string out;
  size_t i = 0;
  while (i < in.size()) {
    size_t open = in.find('%', i);
    size_t close = open == std::string::npos ? open : in.find('%', open + 1);
    if (close == std::string::npos) {
      out.append(in, i, std::string::npos);
      break;
    }
    out.append(in, i, open - i);
    std::string name = in.substr(open + 1, close - open - 1);
    const char* value = name.empty() ? nullptr : getenv(name.c_str());
    // Example with A unset and B set to x: "%A%B%" first copies "%A" and resumes at the second
    // '%', which then opens "%B%", giving "%Ax". Inserted values are not scanned again.
    if (value != nullptr) {
      out += value;
      i = close + 1;
    } else {
      // The closing '%' may open the next reference.
      out.append(in, open, close - open);
      i = close;
    }
  }
  *text = SystemToProcessText(out.data(), out.size());
}
