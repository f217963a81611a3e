// What the XML reader asks of the calling thread's application when it
// picks an attribute for the user's language.
//
// The application layer sits above this folder and sets the table once at
// start-up, before other threads run; tests set fakes. With no hooks set
// the application has no UI language and no UI-language texts.
#pragma once

#include "base/bm_str.h"

struct UiLanguageHooks {
  // The UI language code of the calling thread's application ("en").
  BmStr (*ui_language)() = nullptr;
  // True once that application has loaded its UI-language texts.
  bool (*ui_texts_loaded)() = nullptr;
  // The UI text entry whose base-language value is base_text and English
  // value english_text: true with its text for the current UI language in
  // *out; false with *out unchanged.
  bool (*find_ui_text_value)(const BmStr& base_text, const BmStr& english_text,
                             BmStr* out) = nullptr;
};

UiLanguageHooks& GetUiLanguageHooks();
