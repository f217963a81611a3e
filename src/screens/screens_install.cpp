/*
 * Connects the screens folder to the rest of the program by storing function addresses in the hook
 * tables of other folders. The small adapters give the UI template registry the signatures those
 * hooks expect, and each fetches the registry anew through GetUiBuilder, so no state is kept here.
 * InstallScreens has to run before anything calls through these hooks.
 */
#include "screens/screens_install.h"

#include "app/app_script_hooks.h"
#include "app/app_service_hooks.h"
#include "app/current_application.h"
#include "builtins/builtin_functions.h"
#include "builtins/global_properties.h"
#include "builtins/print_form_hooks.h"
#include "clientapi/json_api_design_hooks.h"
#include "documents/xm_doc_script.h"
#include "documents/xm_module.h"
#include "forms/form_source_hooks.h"
#include "screens/combo_form_loader.h"
#include "screens/ext_app_connector.h"
#include "screens/print_form.h"
#include "screens/shared_sample_screens.h"
#include "screens/ui_builder.h"

namespace {

// Nothing fills a combo form's print script yet: the report is empty.
int RunComboPage(FormComboTree*, JsEnvironment*) { return 0; }

// GetUiBuilder returns null when the registry could not be allocated, hence 5.
int LoadApplicationUiTemplateFile(XmApplication* app, const BmUrl& url) {
  UiBuilder* registry = GetUiBuilder(app);
  return registry != nullptr ? LoadUiTemplateFile(registry, url) : 5;
}

void ListUiTemplates(XmApplication* app, std::vector<JsonApiUiTemplate>* out) {
  UiBuilder* registry = GetUiBuilder(app);
  if (registry == nullptr) return;
  // Templates() returns a copy, so the registry's lock is not held while the entries are built.
  for (const Ref<UiTemplate>& tmpl : registry->Templates()) {
    JsonApiUiTemplate entry;
    entry.name = tmpl->GetName();
    // Only the first source file is reported; a template without one leaves baseUrl at its
    // default.
    if (!tmpl->sourceFiles.empty()) entry.baseUrl = tmpl->sourceFiles.front();
    out->push_back(std::move(entry));
  }
}

// "UiBuilder": the calling thread's application's registry.
int CurrentUiBuilder(BmVariant* out) {
  XmApplication* app = GetCurrentApplication();
  UiBuilder* registry = app != nullptr ? GetUiBuilder(app) : nullptr;
  // 3 means the thread has no application, 5 that its registry could not be created.
  if (registry == nullptr) return app != nullptr ? 5 : 3;
  // The application keeps its own reference; the receiver of out needs another.
  registry->AddRef();
  out->SetObject(registry);
  return 0;
}

}  // namespace

void InstallScreens() {
  GetFormSourceHooks().load_combo_form = &LoadComboForm;
  GetDocScriptHooks().run_combo_page = &RunComboPage;
  GetAppServiceHooks().load_ui_template_file = &LoadApplicationUiTemplateFile;
  GetJsonApiDesignHooks().list_ui_templates = &ListUiTemplates;
  GetBuiltinPropertyHooks().ui_builder = &CurrentUiBuilder;
  GetBuiltinRegistrarHooks().ui_templates = &RegisterUiTemplatesClass;
  GetBuiltinRegistrarHooks().ext_app_connector = &RegisterExtAppConnectorClass;
  SetXmModuleStep(kXmModuleUiTemplateName, &RegisterUiTemplateMembers);
  GetPrintFormHooks().write_print_form_html = &PrintFormTextToHtml;
  GetPrintFormHooks().write_print_form_rtf = &PrintFormTextToRtf;
  AppScriptHooks& script_hooks = GetAppScriptHooks();
  script_hooks.parse_screen_form = &ParseScreenFormUrl;
  script_hooks.register_sample_screen_form = &RegisterSharedSampleScreenForm;
  script_hooks.list_sample_screen_forms = &ListSharedSampleScreenForms;
  // This hook makes a record without listing it, while the registering hook above does both.
  GetAppServiceHooks().load_screen_form = &LoadSampleScreenFormRecord;
  GetJsonApiDesignHooks().list_sample_screen_forms = &ListSampleScreenFormsForApi;
}
