// The application's shared sample screen forms: light records that modules
// and scripts register, listed for scripts and for the JSON client API.
//
// The list lives in XmApplication::sharedSampleScreenForms; it is appended
// under the application's scriptListsLock held exclusively and read under
// it held shared. Light records stay for the process's life, as the
// application never releases its entries.
#pragma once

#include <vector>

class BmUrl;
class JsArray;
class XmApplication;
struct JsonApiSampleScreenForm;

// The module loader's hook: a light record of url in *out.
[[nodiscard]] int LoadSampleScreenFormRecord(const BmUrl& url, void** out);
// "RegisterSharedSampleScreenForm": url's light record appended to app's.
[[nodiscard]] int RegisterSharedSampleScreenForm(XmApplication* app, const BmUrl& url);
// "SharedSampleScreenForms": one object per form ("Url", "SamplesDigest").
[[nodiscard]] int ListSharedSampleScreenForms(XmApplication* app, JsArray* out);
// get_app_info's "shared_sample_screen_forms".
void ListSampleScreenFormsForApi(XmApplication* app, std::vector<JsonApiSampleScreenForm>* out);
// "ParseScreenForm": url parsed into the cache.
[[nodiscard]] int ParseScreenFormUrl(const BmUrl& url);
