// Shared pieces of the ADO storage tests: the status check and texts of the
// application fixture, settings that go away with the test, and a provider
// over the fake ADO model.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ado/xm_sql_storage_provider.h"
#include "app/app_fixture.h"
#include "base/bm_str.h"
#include "base/raise_error.h"
#include "util/global_settings.h"

inline std::string Std(const BmStr& text) { return std::string(text.Text(), text.length); }

// Process settings for one test, all taken out again.
struct ScopedSettings {
  explicit ScopedSettings(std::vector<std::pair<const char*, const char*>> pairs) {
    for (const auto& [name, value] : pairs) (void)GlobalSettings.AppendPair(name, value);
  }
  ~ScopedSettings() { GlobalSettings.Clear(); }
};
