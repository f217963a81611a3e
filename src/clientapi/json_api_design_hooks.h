// What the JSON client API lists of the screen-form and UI-template layer,
// which is not in this program yet: the sample screen forms that modules
// registered and the UI templates of the application's template registry.
// That layer sets the hooks at start-up; tests set fakes and restore them.
// Unset entries list nothing. Read without a lock.
#pragma once

#include <vector>

#include "base/bm_str.h"
#include "util/bm_url.h"

class XmApplication;

struct JsonApiSampleScreenForm {
  BmUrl url;
  std::vector<BmStr> samples;  // the sample names, in form order
};

struct JsonApiUiTemplate {
  BmStr name;
  BmUrl baseUrl;  // empty scheme: none
};

struct JsonApiDesignHooks {
  void (*list_sample_screen_forms)(XmApplication* app,
                                   std::vector<JsonApiSampleScreenForm>* out) = nullptr;
  void (*list_ui_templates)(XmApplication* app, std::vector<JsonApiUiTemplate>* out) = nullptr;
};

JsonApiDesignHooks& GetJsonApiDesignHooks();
