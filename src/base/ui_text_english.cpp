// The program's own English texts of the UI text identifiers it raises
// without a text of its own: what a user reads when the application's UI
// texts lack the identifier or no UI texts are loaded.
#include <cstring>

#include "base/ui_text.h"

namespace {

struct EnglishText {
  const char* identifier;
  const char* text;
};

// One row per identifier; "%s" marks where FormatUiText puts its argument.
constexpr EnglishText kEnglishTexts[] = {
    {"errors.alphanum_value_required", "Only letters and digits are allowed"},
    {"errors.host_xxx_not_found", "Host not found: %s"},
    {"errors.invalid_date_format", "Invalid date format"},
    {"errors.invalid_login", "Invalid login."},
    {"errors.mail_folder_xxx_not_found", "Mail folder not found: %s"},
    {"errors.negative_value_prohibited", "Negative value is prohibited"},
    {"errors.unable_to_connect_to_host_xxx", "Unable to connect to host %s"},
    {"errors.unable_to_open_scm", "Unable to open the service manager"},
    {"errors.unable_to_open_sql_db", "Unable to open the SQL database"},
    {"errors.unable_to_start_excel", "Unable to start Excel"},
    {"errors.zero_value_prohibited", "Zero value is prohibited"},
    {"messages.rebuilding_catalogs", "Rebuilding catalogs"},
    {"messages.restoring_ft", "Restoring the full-text index"},
};

}  // namespace

const char* EnglishUiText(const char* identifier) {
  for (const EnglishText& entry : kEnglishTexts) {
    if (strcmp(entry.identifier, identifier) == 0) return entry.text;
  }
  return "";
}
