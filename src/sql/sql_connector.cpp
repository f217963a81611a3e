/*
 * Holds the connector parts that do not depend on the client technology: closing a connection, the
 * storage check, and the strict parsing of option texts.
 */
#include "sql/sql_connector.h"

#include <string_view>

#include "base/raise_error.h"
#include "util/name_value_list.h"

// Close comes first, so the client connection ends even while another reference keeps the object
// alive.
void SqlConnector::Disconnect(SqlConnObject* connection) {
  connection->Close();
  connection->Release();
}

int SqlConnector::CheckStorageSet() const {
  if (storage == nullptr) return RaiseError("Storage has not been set");
  return 0;
}

namespace {

// Every non-blank piece between ";" must be a name, "=" and a value.
bool IsPairList(std::string_view text) {
  while (!text.empty()) {
    size_t end = text.find(';');
    std::string_view piece = text.substr(0, end);
    size_t first = piece.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos) {
      size_t equals = piece.find('=');
      // An "=" at the first non-blank position means an empty name: in " =x" both positions are 1.
      if (equals == std::string_view::npos || equals <= first) return false;
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return true;
}

}  // namespace

int SqlConnector::ParseConnectionOptions(const BmStr& options, NameValueList* list) {
  std::string_view text(options.Text(), options.length);
  if (!IsPairList(text) || list->ParsePairs(text, ';', '=', false, true) != 0) {
    // A failed parse leaves no partial pairs behind.
    list->Clear();
    return RaiseError("Invalid connection options");
  }
  return 0;
}
