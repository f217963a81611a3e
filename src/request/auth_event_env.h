// The environment in which the application's authentication and access
// event methods run (OnCheckAuth, OnCheckReadAccess, OnCheckWriteAccess,
// OnCheckCallServerMethod): a fresh one under the Global environment with
// the document-model object, the global scope objects and the application
// document (in application-module mode the selected module's object) as
// scope objects and as this, then the method's named variables.
#pragma once

#include <cstddef>

#include "app/xm_application.h"
#include "base/bm_variant.h"

class XmFormElem;

// One named variable; an object value is borrowed (the environment takes
// its own reference).
struct EventVariable {
  const char* name;
  BmVariant value;
};

// The application's event method of that kind when it is a METHOD with a
// body, else null.
const XmFormElem* FindAppEventMethod(XmApplication* app, AppEventHandler kind);

// "APPLICATION-MODULE" named a module.
bool AppModuleModeOn(XmApplication* app);

// Runs method's body with the variables in their order; to_scalar runs it
// for a scalar value. *result (when given) receives the value with its
// own reference; the run's status is returned (2: the script cancelled).
[[nodiscard]] int RunAppEventMethod(XmApplication* app, const XmFormElem* method,
                                    BmObject* this_object, const EventVariable* variables,
                                    size_t count, bool to_scalar, BmVariant* result);

// The object that runs as this: the application document, or the selected
// module's object in application-module mode; null without one.
BmObject* AppEventThisObject(XmApplication* app);
