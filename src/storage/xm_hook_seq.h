// XmHookSeq: the result of a query answered by a store hook, a script
// sequence over the hook's result source.
//
// The source is any object with the methods "GetFirst", "GetNext",
// "GetXml", "SkipTo", "Skip", "Terminate" and the property "Length"; it
// keeps the real cursor, so a position only tells whether a walk is at its
// start. Items arrive as XML text, by their root element:
//   <__VALUE TYPE="integer">42</__VALUE>   a plain value (TYPE "integer":
//                                          digits only, else undefined;
//                                          anything else a string)
//   <x QARSO-FORM="url" QARSO-FORM-ELEM="path">...</x>
//                                          a record of that form element
//   <x>...</x>                             a free-form element
// The first typed item's form element is cached for the items after it.
//
// Destruction calls the source's "Terminate" (also after a script's own)
// and releases it. No lock: one walker at a time.
#pragma once

#include <cstdint>

#include "base/bm_object.h"
#include "base/bm_str.h"
#include "base/ref.h"
#include "base/t_array.h"
#include "storage/xq_query_options.h"
#include "util/bm_url.h"

class XmFormElem;

class XmHookSeq : public BmObject {
 public:
  // Takes one reference of source.
  XmHookSeq(BmObject* source, const BmStr& query);

  BmStr GetClassName() const override;
  // Every item's XML: free-form items as element XML (the walk stops after
  // the first one), other items as <name QARSO-FORM=".." QARSO-FORM-ELEM="..">
  // or, after an item of the same form element, <name
  // QARSO-PREV-FORM-ELEM="1">. A failing source answers its status.
  [[nodiscard]] int GetValue(BmVariant* out) override;
  // "Object": the source, with one reference added; any other name 15.
  [[nodiscard]] int GetProperty(uint64_t atom, BmVariant* out) override;
  // "Terminate" reaches the source and answers 0 whatever it answered.
  [[nodiscard]] int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                               const JsSourcePos& position, BmVariant* result) override;
  bool IsArray() override { return true; }
  // The source's "Length".
  [[nodiscard]] int GetSize(uint64_t* count) override;
  // 4 when the source has no further item (the out values untouched);
  // "Value is not boolean" for an answer that is no boolean.
  [[nodiscard]] int GetNext(uint64_t position, BmVariant* out, uint64_t* next) override;
  // A count of 0 calls nothing; "SkipTo" at position 0, else "Skip".
  [[nodiscard]] int Skip(uint64_t position, uint64_t count, uint64_t* out) override;

  // The item of one "GetXml" text: a value, or an element with one
  // reference.
  [[nodiscard]] int ItemFromXml(const BmStr& text, BmVariant* out);

  BmObject* Source() const { return source_; }

 protected:
  ~XmHookSeq() override;

 private:
  // The element's reference holds its form.
  [[nodiscard]] int RecordFormElem(const BmUrl& form_url, const BmStr& path,
                                   Ref<XmFormElem>* out);

  BmObject* source_;
  BmUrl cachedFormUrl_;
  BmStr cachedPath_;
  XmFormElem* cachedElem_ = nullptr;  // counted
  BmStr query_;
  TArray<uint64_t> fields_;  // always empty: records get every field
};

// Hands a query to the store hook of the current application's default
// database: the hook object's "XQuery" (query, start, count, third flag,
// first flag, second flag) or the hook document's XQuery (query alone).
// On 0 *out holds a new XmHookSeq as object (one reference). 2 without a
// call while the process or the calling thread stops, and (with the two
// console lines) when the hook is declared but not bound; "Code does not
// return an object" when the hook answers anything but an object.
[[nodiscard]] int CallStoreHookXQuery(const BmStr& query, const XqQueryOptions& options,
                                      BmVariant* out);

// The default database's spec has a store hook (declared or bound).
bool DefaultDbHasStoreHook();
