/*
 * Supplies the step that SaveDoc's after-save stage runs last before it clears NeverSaved; it does
 * nothing and reports success.
 */
#include "documents/xm_doc.h"

int XmDoc::InitLastSavedData() { return 0; }
