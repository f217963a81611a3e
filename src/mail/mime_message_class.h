// BmMimeMessage: the script class "MimeMessage": a message text the script
// already has, parsed for its header pairs (Header, Sender, Recipients)
// and, with Load, decoded for its subject and text body.
//
// Header names come from the message: they become property names through
// the bounded data-name interning of the element model (DATA-NAMES-LIMIT),
// so hostile mail cannot grow the process-wide name table without end.
#pragma once

#include "app/mime_message_record.h"
#include "base/bm_object.h"
#include "script/js_member_tables.h"
#include "util/name_value_list.h"

class BmMimeMessage : public BmObject {
 public:
  static JsGetterTable getters;
  static JsMethodTable methods;

  BmStr GetClassName() const override { return BmStr::FromText("MimeMessage"); }
  int GetProperty(uint64_t atom, BmVariant* out) override;
  int SetProperty(uint64_t, const BmVariant&) override { return 15; }
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos& position,
                 BmVariant* result) override;
  bool HasMember(uint64_t atom, bool* is_method) override;

  NameValueList headers;
  MimeMessageRecord mail;
};

[[nodiscard]] int MimeMessageFunction(uint64_t name, JsArgList* args, JsEnvironment* env,
                                      const JsSourcePos& position, BmVariant* result);
void RegisterMimeMessageMembers();
