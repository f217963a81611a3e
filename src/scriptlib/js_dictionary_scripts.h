// The dictionary members that run script text: ObtainByKey (the creation
// text of a missing value) and Delete (the condition of each entry). Both
// refuse a restricted caller themselves, whatever called them.
#pragma once

#include "script/js_member_tables.h"

int ObtainByKeyMethod(BmObject* self, JsArgList* args, JsEnvironment* env,
                      const JsSourcePos& position, BmVariant* result);
int DeleteMethod(BmObject* self, JsArgList* args, JsEnvironment* env, const JsSourcePos& position,
                 BmVariant* result);
