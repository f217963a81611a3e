// JsPageResponse: the Response object of a page run; its one method
// Write(text [, escape]) appends the text of its argument to the output
// stream, XML-escaped when the content type is "text/xml" unless a second
// argument turns escaping off. Without argument Write answers 16.
#pragma once

#include "base/bm_object.h"

class TFile;

class JsPageResponse : public BmObject {
 public:
  // The stream is borrowed: it must outlive every Write, or be detached.
  JsPageResponse(TFile* output, BmStr content_type)
      : output_(output), content_type_(std::move(content_type)) {}

  BmStr GetClassName() const override;
  bool HasMember(uint64_t atom, bool* is_method) override;
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos& position,
                 BmVariant* result) override;
  // Later writes go nowhere (answer 3): the stream's owner is done with it.
  void Detach() { output_ = nullptr; }

 protected:
  ~JsPageResponse() override = default;

 private:
  TFile* output_;
  BmStr content_type_;
};
