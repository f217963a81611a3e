/*
 * Turns the text of a measure into a kind and a float. ParseMeasure tries the bare "0" first, then
 * the keywords, and last a number whose remaining text must equal a unit exactly. Failures go
 * through RaiseError with the offending text.
 */
#include "screens/fa_measure.h"

#include <charconv>
#include <cstring>
#include <string>

#include "base/thread_error.h"

namespace {

struct Keyword {
  const char* text;
  uint32_t kind;
  float value;
};

// Keywords must match the whole text, so " auto" with a leading space is rejected as an invalid
// measure.
constexpr Keyword kKeywords[] = {
    {"auto", kMeasureAuto, 0},   {"date", kMeasureDate, 0},       {"number", kMeasureNumber, 0},
    {"edit", kMeasureEdit, 0},   {"button", kMeasureButton, 0},   {"custom", kMeasurePixels, 290},
};

struct Unit {
  const char* text;
  uint32_t kind;
};

constexpr Unit kUnits[] = {
    {"%", kMeasurePercent}, {"dpx", kMeasureDevicePixels}, {"epx", kMeasurePixels},
    {"vpx", kMeasurePixels}, {"px", kMeasurePixels},       {"pt", kMeasurePoints},
    {"em", kMeasureEm},      {"zr", kMeasureZr},           {"zrc", kMeasureZrc},
    {"gr", kMeasureGr},      {"", kMeasurePlain},
};

}  // namespace

int ParseMeasure(const BmStr& text, FaMeasure* out) {
  out->value = 0;
  const char* p = text.Text();
  // A bare "0" is pixels, whereas "0.0" falls through to the number path and becomes
  // kMeasurePlain.
  if (strcmp(p, "0") == 0) {
    out->kind = kMeasurePixels;
    return 0;
  }
  for (const Keyword& keyword : kKeywords) {
    if (strcmp(p, keyword.text) != 0) continue;
    out->kind = keyword.kind;
    out->value = keyword.value;
    return 0;
  }
  const char* end = p + text.length;
  const char* start = p;
  while (start < end && *start == ' ') ++start;
  // from_chars takes no "+": a leading plus sign is read here.
  const bool plus = start < end && *start == '+' && start + 1 < end && start[1] != '-';
  const char* number = start + (plus ? 1 : 0);
  const char* digits = number < end && *number == '-' ? number + 1 : number;
  // Only decimal digits: from_chars would also read "inf" and "nan".
  const bool numeric = digits < end && ((*digits >= '0' && *digits <= '9') || *digits == '.');
  float value = 0;
  const auto [rest, error] = std::from_chars(number, end, value);
  // A number outside float range is let through with value 0, because from_chars leaves its output
  // unmodified then.
  if (!numeric || (error != std::errc() && error != std::errc::result_out_of_range)) {
    return RaiseError(("Invalid measure: " + std::string(p, text.length)).c_str());
  }
  // Spaces before the unit are kept, so "12 px" fails.
  const std::string unit(rest, static_cast<size_t>(end - rest));
  for (const Unit& entry : kUnits) {
    if (unit != entry.text) continue;
    out->kind = entry.kind;
    out->value = value;
    return 0;
  }
  return RaiseError(("Invalid measure unit: " + unit).c_str());
}
