#include "screens/screens_install.h"

#include "documents/xm_doc_script.h"
#include "forms/form_source_hooks.h"
#include "screens/combo_form_loader.h"

namespace {

// Nothing fills a combo form's print script yet: the report is empty.
int RunComboPage(FormComboTree*, JsEnvironment*) { return 0; }

}  // namespace

void InstallScreens() {
  GetFormSourceHooks().load_combo_form = &LoadComboForm;
  GetDocScriptHooks().run_combo_page = &RunComboPage;
}
