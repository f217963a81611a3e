// BmImapClient: the script class "ImapClient" around one ImapSession.
// RunCommand answers an array with one array per untagged response line,
// holding that line's items (atoms and strings as strings, lists as
// arrays); the tag and status word are not part of it.
#pragma once

#include "base/bm_object.h"
#include "mail/imap_session.h"
#include "script/js_member_tables.h"

class BmImapClient : public BmObject {
 public:
  static JsSetterTable setters;
  static JsMethodTable methods;

  BmStr GetClassName() const override { return BmStr::FromText("ImapClient"); }
  int GetProperty(uint64_t atom, BmVariant* out) override;
  int SetProperty(uint64_t atom, const BmVariant& value) override;
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos& position,
                 BmVariant* result) override;
  bool HasMember(uint64_t atom, bool* is_method) override;

  ImapSession session;
};

// An item as a script value: a string, or an array of its children (one
// reference for the receiver). 0, or 5.
[[nodiscard]] int ImapItemToValue(const ImapItem& item, BmVariant* out);

[[nodiscard]] int ImapClientFunction(uint64_t name, JsArgList* args, JsEnvironment* env,
                                     const JsSourcePos& position, BmVariant* result);
void RegisterImapClientMembers();
