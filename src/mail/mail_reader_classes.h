// The script classes "MailboxReader" (a POP3 or IMAP mailbox read message
// by message into mail message documents) and "PopClient" (a small POP3
// client: list, fetch one message as a document, delete).
#pragma once

#include <cstdint>

#include "base/bm_object.h"
#include "base/ref.h"
#include "elements/xm_elem.h"
#include "mail/mailbox_readers.h"
#include "script/js_member_tables.h"

class XmMailboxReader : public BmObject {
 public:
  static JsGetterTable getters;
  static JsMethodTable methods;

  ~XmMailboxReader() override;
  BmStr GetClassName() const override { return BmStr::FromText("MailboxReader"); }
  int GetProperty(uint64_t atom, BmVariant* out) override;
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos& position,
                 BmVariant* result) override;
  bool HasMember(uint64_t atom, bool* is_method) override;

  BmPop3Reader pop3;
  BmImapReader imap;
  BmMailboxReader* current = nullptr;
  bool hasMessage = false;
  Ref<XmElem> messageRoot;
};

class XmPopClient : public BmObject {
 public:
  static JsMethodTable methods;

  ~XmPopClient() override;
  BmStr GetClassName() const override { return BmStr::FromText("PopClient"); }
  int GetProperty(uint64_t atom, BmVariant* out) override;
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos& position,
                 BmVariant* result) override;
  bool HasMember(uint64_t atom, bool* is_method) override;

  uint8_t state = 0;  // 0 not connected, 2 connecting, 3 connected
  Pop3Session session;
};

[[nodiscard]] int MailboxReaderFunction(uint64_t name, JsArgList* args, JsEnvironment* env,
                                        const JsSourcePos& position, BmVariant* result);
[[nodiscard]] int PopClientFunction(uint64_t name, JsArgList* args, JsEnvironment* env,
                                    const JsSourcePos& position, BmVariant* result);
void RegisterMailReaderMembers();
