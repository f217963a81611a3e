// JsDate: a date value wrapped in an object (what the script function Date
// makes).
//
// Its own value is the date; the six fields read as integer properties
// (Hour is 255 for a date without a time part) and no property can be set.
// Its class name is BmObject's and its only method hasOwnProperty.
#pragma once

#include <cstdint>

#include "base/bm_object.h"
#include "base/date_time.h"

class JsDate : public BmObject {
 public:
  DateTime value;

  // A new date object with one reference; null when memory runs out.
  static JsDate* New(DateTime date);

  // A date value (kind 6).
  int GetValue(BmVariant* out) override;
  // Only a date value is taken; any other kind answers 3.
  int SetValue(const BmVariant& value) override;
  // "Year", "Month", "Day", "Hour", "Minute", "Second"; 15 otherwise.
  int GetProperty(uint64_t atom, BmVariant* out) override;
  // Read-only: always 15.
  int SetProperty(uint64_t atom, const BmVariant& value) override;

 protected:
  ~JsDate() override = default;
};
