// KhResponseObject: the script object Response of one active page run.
//
// A thin object over the request transaction: the page's text and printed
// expressions arrive as Write calls, and the script sets the content type,
// write mode, headers and status, sends binary data, static files,
// redirects and authentication challenges, and answers 304 for unchanged
// resources. Every method but CheckModified answers 21 in a restricted
// (Safe) script context; members that change the head fail with
// "Response headers already sent." once it went out.
//
// Ownership and threads: the page run holds the object (the transaction's
// responseObject) and releases it when the run ends; the object keeps a
// plain pointer to the transaction, valid for that run, and is used only on
// the transaction's thread.
#pragma once

#include <cstdint>

#include "base/bm_object.h"
#include "base/js_source_pos.h"
#include "base/member_handler_table.h"

class KvTrans;

class KhResponseObject : public BmObject {
 public:
  explicit KhResponseObject(KvTrans* trans) : trans_(trans) {}

  // Fills the member tables once; any thread, any number of times.
  static void RegisterMembers();
  // A new object with one reference for the caller; null when memory runs
  // out. The page run's factory (active_page.h).
  static BmObject* Create(KvTrans* trans);

  BmStr GetClassName() const override;
  [[nodiscard]] int GetProperty(uint64_t atom, BmVariant* out) override;
  [[nodiscard]] int SetProperty(uint64_t atom, const BmVariant& value) override;
  // Members not in the table, and members that answer 15, go on to
  // BmObject (hasOwnProperty).
  [[nodiscard]] int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                               const JsSourcePos& position, BmVariant* result) override;
  bool HasMember(uint64_t atom, bool* is_method) override;

  KvTrans* trans() const { return trans_; }
  // Set by WriteBinary: from then on Write writes nothing, so no page text
  // follows the binary body.
  bool binaryWritten = false;
  // Where the running call stands; HandleStaticFile resolves against it.
  JsSourcePos callerPosition;

  static MemberHandlerTable getters;
  static MemberHandlerTable setters;
  static MemberHandlerTable methods;

 private:
  KvTrans* trans_;
};
