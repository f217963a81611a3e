// An attachment's bytes as a string, in memory or in a file.
#pragma once

#include <string>

#include "app/mime_body.h"
#include "support/variant_values.h"

inline std::string TextOf(const MimeBody& body) {
  BmStr bytes;
  if (body.ReadAll(&bytes) != 0) return "<unreadable body>";
  return TextOf(bytes);
}
