// A fresh fake library for each test, the library ended afterwards, and a
// script runtime with the Notes classes registered once per process.
#pragma once

#include <gtest/gtest.h>

#include "base/bm_str.h"
#include "fake_notes.h"
#include "notes/notes_api.h"
#include "notes/notes_objects.h"
#include "scriptlib/script_runtime.h"

class NotesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool started = false;
    if (started) return;
    ASSERT_EQ(InitScriptRuntime(), 0);
    ASSERT_EQ(RegisterNotesClasses(), 0);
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
