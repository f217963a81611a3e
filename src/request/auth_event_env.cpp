/*
 * Finds an application's event method and runs it in a JsEnvironment built for that single run.
 * The caller looks the method up first, because the run dereferences the method and its body
 * without a test. The object used as this is the one the caller passes, or when that is null the
 * one chosen by the application's mode.
 */
#include "request/auth_event_env.h"

#include "app/app_module.h"
#include "base/name_atom_table.h"
#include "documents/xm_doc.h"
#include "elements/elem_expr.h"
#include "forms/form_expr.h"
#include "forms/xm_form_elem.h"
#include "script/js_environment.h"

const XmFormElem* FindAppEventMethod(XmApplication* app, AppEventHandler kind) {
  if (app == nullptr) return nullptr;
  const XmFormElem* method = app->eventHandlers[kind];
  if (method == nullptr || !method->IsMethod() || !method->expr) return nullptr;
  return method;
}

bool AppModuleModeOn(XmApplication* app) { return app != nullptr && !app->moduleName.IsEmpty(); }

BmObject* AppEventThisObject(XmApplication* app) {
  if (app == nullptr) return nullptr;
  // In module mode a module that is not found gives null; the application document does not take
  // its place.
  if (AppModuleModeOn(app)) {
    AppModule* module = app->FindModule(app->moduleName.Get());
    return module != nullptr ? module->moduleObject : nullptr;
  }
  return app->appDoc;
}

int RunAppEventMethod(XmApplication* app, const XmFormElem* method, BmObject* this_object,
                      const EventVariable* variables, size_t count, bool to_scalar,
                      BmVariant* result) {
  JsEnvironment env;
  if (this_object == nullptr) this_object = AppEventThisObject(app);
  if (int status = MakeDocScopeChain(&env, this_object)) return status;
  for (size_t i = 0; i < count; ++i) {
    BmVariant value = variables[i].value;
    if (int status =
            env.AddVariable(MemberNameTable().InternText(variables[i].name), std::move(value), 0)) {
      return status;
    }
  }
  BmVariant value;
  int status =
      to_scalar ? method->expr->RunToScalar(&env, &value) : method->expr->Run(&env, &value);
  // On success the value's reference moves to the caller. Otherwise it is dropped here and *result
  // stays as it was.
  if (status == 0 && result != nullptr) {
    *result = std::move(value);
  } else {
    ReleaseValueObject(value);
  }
  return status;
}
