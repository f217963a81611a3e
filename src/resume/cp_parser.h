// CpParser: the script object "ContentParser" creates, one CV text with its
// loaders, parses and result.
//
// One script thread at a time; no lock.
#pragma once

#include <cstdint>

#include "base/bm_object.h"
#include "base/member_handler_table.h"
#include "resume/cv_text.h"

class CpParser : public BmObject {
 public:
  CvText text;

  // Null when memory runs out.
  static CpParser* New();

  BmStr GetClassName() const override;
  int GetProperty(uint64_t atom, BmVariant* out) override;
  int SetProperty(uint64_t atom, const BmVariant& value) override;
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos& position,
                 BmVariant* result) override;
  bool HasMember(uint64_t atom, bool* is_method) override;

  static MemberHandlerTable getters;
  static MemberHandlerTable setters;
  static MemberHandlerTable methods;

 protected:
  ~CpParser() override = default;
};

// The result document of the text as it stands.
BmStr CpParserRespXml(const CvText& text);

// The member tables: the document model's start-up step, once before any
// script runs.
void RegisterContentParserMembers();
// "ContentParser" in the Global environment, once the environments exist.
[[nodiscard]] int RegisterContentParserFunction();
// Both, in that order.
[[nodiscard]] int RegisterContentParserClass();
