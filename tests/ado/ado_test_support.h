// Shared pieces of the ADO storage tests: the status check, settings that
// go away with the test, and a provider over the fake ADO model.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ado/xm_sql_storage_provider.h"
#include "base/bm_str.h"
#include "base/raise_error.h"
#include "util/global_settings.h"

#ifndef ASSERT_OK  // the catalog fixture defines the same check
#define ASSERT_OK(expr)                                                      \
  do {                                                                       \
    int status_ = (expr);                                                    \
    ASSERT_EQ(status_, 0) << #expr << ": " << GetLastRaisedMessageForTest(); \
  } while (0)
#endif

inline BmStr Str(const std::string& text) { return BmStr::FromText(text.c_str()); }
inline std::string Std(const BmStr& text) { return std::string(text.Text(), text.length); }

// Process settings for one test, all taken out again.
struct ScopedSettings {
  explicit ScopedSettings(std::vector<std::pair<const char*, const char*>> pairs) {
    for (const auto& [name, value] : pairs) (void)GlobalSettings.AppendPair(name, value);
  }
  ~ScopedSettings() { GlobalSettings.Clear(); }
};
