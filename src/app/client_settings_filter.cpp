#include "app/client_settings_filter.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "util/name_value_list.h"

namespace {

// Name words of settings whose values are secrets or connection strings.
const char* const kSecretNameParts[] = {"PASSWORD", "PWD",        "SECRET",   "KEY",
                                        "TOKEN",    "CONNECTION", "CONN-STR", "DSN"};
// Name words of settings that hold server folders and files, and of those
// that name accounts (logins and users).
const char* const kPathNameWords[] = {"DIR",   "DIRS",   "DIRECTORY", "FOLDER",  "PATH",
                                      "FILE",  "ROOT",   "LOGIN",     "LOGINS",  "USER",
                                      "USERS", "ACCOUNT", "ACCOUNTS", "USERNAME"};

bool NameHasWord(const std::string& name, const char* word) {
  const size_t n = strlen(word);
  for (size_t at = name.find(word); at != std::string::npos; at = name.find(word, at + 1)) {
    const bool starts = at == 0 || !isalnum(static_cast<unsigned char>(name[at - 1]));
    const bool ends = at + n == name.size() || !isalnum(static_cast<unsigned char>(name[at + n]));
    if (starts && ends) return true;
  }
  return false;
}

}  // namespace

// Settings a client has no use for, secrets and the server's own folders
// stay on the server: the Notes password, every scrambled value, any
// setting whose name says it holds a password, key, token or connection
// string, any folder or file setting, any setting that names an account
// (a login or user), and any value that is an absolute path on this
// machine.
bool SettingForClients(const NameValuePair* pair) {
  const char* name = pair->name.Text();
  if (strcmp(name, "USE-MODULE") == 0 || strcmp(name, "OWN-SERVER") == 0) return false;
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  std::replace(upper.begin(), upper.end(), '_', '-');
  for (const char* part : kSecretNameParts) {
    if (upper.find(part) != std::string::npos) return false;
  }
  for (const char* word : kPathNameWords) {
    if (NameHasWord(upper, word)) return false;
  }
  const char* value = pair->value.Text();
  if (value[0] == '/' || value[0] == '\\') return false;
  return strncmp(value, "$1$", 3) != 0;
}

