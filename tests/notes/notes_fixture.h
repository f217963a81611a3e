// A fresh fake library for each test, the library ended afterwards, and a
// script runtime with the Notes classes registered once per process.
#pragma once

#include <gtest/gtest.h>

#include "base/bm_str.h"
#include "fake_notes.h"
#include "host/host_hooks.h"
#include "notes/notes_api.h"
#include "notes/notes_objects.h"
#include "script/global_code_bindings.h"
#include "script/js_standard_environments.h"
#include "scriptlib/script_runtime.h"

// TestDate(year, month, day [, hour, minute, second]): a date value, for
// scripts of a runtime without the built-in functions.
inline int TestDate(uint64_t, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                    BmVariant* result) {
  int64_t part[6] = {0, 0, 0, DateTime::kNoTime, 0, 0};
  for (uint64_t i = 0; i < args->count && i < 6; ++i) {
    if (int status = (*args)[i]->ToInt64(&part[i])) return status;
  }
  result->SetDate(DateTime::Make(static_cast<int>(part[0]), static_cast<int>(part[1]),
                                 static_cast<int>(part[2]), static_cast<int>(part[3]),
                                 static_cast<int>(part[4]), static_cast<int>(part[5])));
  return 0;
}

class NotesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool started = false;
    if (started) return;
    InstallHostHooks();  // the layered file access the attachments' temporary files use
    ASSERT_EQ(InitScriptRuntime(), 0);
    ASSERT_EQ(RegisterNotesClasses(), 0);
    ASSERT_EQ(BindGlobalFunction("TestDate", CodeAccessClass::kApplication, &TestDate), 0);
    started = true;
  }
  void SetUp() override {
    SetProcessCodePage(65001);
    fakenotes::Reset();
    fakenotes::Register();
  }
  void TearDown() override {
    EndNotesApi();
    fakenotes::Unregister();
    SetProcessCodePage(65001);
  }
  static int Count(const char* name) { return fakenotes::CountOf(name); }
};

inline std::string TextOf(const BmStr& text) { return std::string(text.Text(), text.length); }
