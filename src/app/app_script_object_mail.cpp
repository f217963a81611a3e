// Mail message documents made from MIME text by scripts.
#include "app/mail_message_doc.h"
#include "base/bm_object.h"
#include "doc_def_member_rows.h"
#include "elements/xm_elem.h"

namespace {

// The parse gives back the message document's top element with a reference that passes straight to
// the script, so nothing is released here. If the parse fails, its status is returned and the
// result is not set.
int MailMessageFromMimeStr(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                           BmVariant* result) {
  if (args->count < 1) return 16;
  XmElem* top = nullptr;
  if (int status = MailMessageFromMime((*args)[0]->ToStr(), &top)) return status;
  result->SetObject(top);  // the caller's reference
  return 0;
}

using namespace doc_def_access;
constexpr DocDefMethodRow kMailMethods[] = {
    {"MailMessageFromMimeStr", MailMessageFromMimeStr, kApplication},
};

}  // namespace

void RegisterDocDefMailMethods(JsMethodTable* methods) { InsertDocDefRows(methods, kMailMethods); }
