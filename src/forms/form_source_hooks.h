// What the form reader asks of the layers above it: whether a URL is a
// design source, remotely served forms, combo forms and the current
// application's registry.
//
// Set once at start-up by the layers that own them (storage: the URL
// checks; the remote data client: remote forms; screen forms: combo forms;
// the application: the registry), before other threads run; tests set fakes
// and restore the table. Read without a lock.
#pragma once

#include "base/bm_str.h"
#include "util/bm_url.h"

class FormRegistry;
class XmForm;
class XmTagReader;

struct FormSourceHooks {
  // 0 when url names a design database; else raises and returns 8. Unset:
  // any URL with a scheme passes, one without raises "Invalid url scheme".
  int (*check_design_db)(const BmUrl& url) = nullptr;
  // The text of a form that the remote data server serves: 0 with the text,
  // 4 when url is not served remotely (the form is then read locally), or
  // the failure. Unset: nothing is served remotely.
  int (*fetch_remote_form)(const BmUrl& url, BmStr* text) = nullptr;
  // Reads a combo form (".xmc") with the reader on its root tag. Unset: 3.
  int (*load_combo_form)(XmForm* form, XmTagReader* reader) = nullptr;
  // The calling thread's application's registry. Unset: one process-wide
  // registry.
  FormRegistry* (*current_registry)() = nullptr;
};

FormSourceHooks& GetFormSourceHooks();

// 0, or 8 raised as check_design_db says.
[[nodiscard]] int CheckDesignDb(const BmUrl& url);
// Whether load-time code and FORM-ELEM-EXIST-REQ may come from url: an
// empty scheme raises "Element is not allowed from this source"; a URL that
// fails CheckDesignDb raises it with that failure as the inner error.
[[nodiscard]] int CheckElemSource(const BmUrl& url);
