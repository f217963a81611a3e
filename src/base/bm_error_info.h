// BmErrorInfo: one raised error, with its code, message, named parameters,
// inner error and script call stack.
//
// The error owns one reference to each of its parameter object, inner error
// and call stack. Scripts see it through eight read-only properties
// (RegisterErrorInfoMembers); its own value is its full description.
#pragma once

#include <cstdint>

#include "base/bm_call_stack.h"
#include "base/bm_object.h"
#include "base/member_handler_table.h"

class BmErrorInfo : public BmObject {
 public:
  int32_t code;
  BmStr message;  // empty: the code's status text stands for it
  uint8_t user_error = 0;
  uint8_t final_user_error = 0;
  BmObject* params = nullptr;
  BmErrorInfo* inner = nullptr;
  BmCallStack* call_stack = nullptr;

  explicit BmErrorInfo(int32_t error_code) : code(error_code) {}
  // Null when memory runs out.
  static BmErrorInfo* New(int32_t error_code);

  BmStr GetClassName() const override;
  int GetValue(BmVariant* out) override;
  int GetProperty(uint64_t atom, BmVariant* out) override;
  int SetProperty(uint64_t atom, const BmVariant& value) override;
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos& position,
                 BmVariant* result) override;
  bool HasMember(uint64_t atom, bool* is_method) override;

  // The parameter object, created empty on first use; borrowed. Null when it
  // cannot be created.
  BmObject* GetParams();
  // Sets the named parameter on the parameter object. 0, or 5 when the
  // object cannot be created, or its SetProperty status.
  [[nodiscard]] int SetParam(const char* name, const BmVariant& value);

  // The message (or the status text) with the parameters, one per line.
  BmStr GetMessageText() const;
  // One "(frame)" per line; empty without frames.
  BmStr GetCallStackDesc() const;
  // Message text, call stack and the whole inner chain, each inner error
  // after a line "---".
  BmStr GetFullDesc() const;
  // The text for end users: the innermost final user error, else the first
  // user error of the inner chain, else this message with the direct inner
  // message and, for a technical error, its first script position.
  BmStr GetUserDesc() const;
  // The first error of the inner chain (not this one) with the flag set.
  BmErrorInfo* FindUserError() const;
  BmErrorInfo* FindFinalUserError() const;

  // Property getters, setters and methods seen by scripts.
  static MemberHandlerTable getters;
  static MemberHandlerTable setters;
  static MemberHandlerTable methods;

 protected:
  ~BmErrorInfo() override;
};

// Fills the getter table: "CoreDesc", "UserDesc", "CallStackDesc",
// "Params", "InnerError", "description", "message", "number". Called once
// at start-up before any script runs.
void RegisterErrorInfoMembers();
