/*
 * Answers the configured charset name, else the process code page's.
 */
#include "host/app_charset_name.h"

#include "base/charset.h"

BmStr GetAppCharsetName() {
  if (!ProcessCharsetName.IsEmpty()) return ProcessCharsetName;
  return GetCharsetName(ProcessCodePage);
}
