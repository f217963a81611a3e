/*
 * Script calls that parse colour text into one packed number, work on its 8-bit parts and write it
 * back as text. Red sits in the lowest byte, green in the next, blue in the third. A failed
 * conversion returns its status before the result is set.
 */
#include "builtins/color_functions.h"

#include "base/number_text.h"
#include "builtins/script_values.h"

namespace {

uint32_t Component(uint32_t color, int shift) { return (color >> shift) & 255; }

// Each part must be at most 255, or it runs into the next part's bits; the callers cap or mask
// first.
uint32_t Color(uint64_t red, uint64_t green, uint64_t blue) {
  return static_cast<uint32_t>(red | green << 8 | blue << 16);
}

int ReadColor(const BmVariant& value, uint32_t* color) {
  return ParseColor(value.ToStr(), color);
}

// The product truncated and taken as unsigned, capped at 255.
uint64_t Scaled(uint32_t component, double factor) {
  // 200 with factor 1.5 gives 300, capped to 255; 201 with 0.5 gives 100.
  const auto product = static_cast<uint64_t>(static_cast<int64_t>(component * factor));
  return product >= 255 ? 255 : product;
}

}  // namespace

TARVO_BUILTIN(StrHexColorFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 1) return 16;
  const BmVariant value = (*args)[0]->GetPrimitive();
  // Null and empty text mean no colour and answer empty text instead of going through the parser.
  if (value.kind == kKindNull || (value.kind == kKindString && value.text.length == 0)) {
    SetStrResult(result, BmStr());
    return 0;
  }
  uint32_t color = 0;
  if (int status = ReadColor(value, &color)) return status;
  SetStrResult(result, FormatHexColor(color));
  return 0;
}

TARVO_BUILTIN(ColorNewBrightnessFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 2) return 16;
  uint32_t color = 0;
  double factor = 0;
  if (int status = ReadColor(*(*args)[0], &color)) return status;
  if (int status = (*args)[1]->GetReal(&factor)) return status;
  SetStrResult(result, FormatRgbColor(Color(Scaled(Component(color, 0), factor),
                                            Scaled(Component(color, 8), factor),
                                            Scaled(Component(color, 16), factor))));
  return 0;
}

TARVO_BUILTIN(MixColorsFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 2) return 16;
  uint32_t first = 0;
  uint32_t second = 0;
  double weight = 1.0;
  if (int status = ReadColor(*(*args)[0], &first)) return status;
  if (int status = ReadColor(*(*args)[1], &second)) return status;
  if (args->count > 2) {
    if (int status = (*args)[2]->GetReal(&weight)) return status;
  }
  // Weight of the first colour in hundredths, against a fixed 100 for the second: parts 200 and
  // 100 with weight 3 give (100 * 100 + 200 * 300) / 400 = 175.
  const auto k = static_cast<uint64_t>(static_cast<int64_t>(weight * 100));
  if (k + 100 == 0) return 3;
  auto mix = [&](int shift) {
    return (Component(second, shift) * 100 + Component(first, shift) * k) / (k + 100);
  };
  // With a negative weight the unsigned quotient can pass 255, so the mask keeps it inside its own
  // byte.
  SetStrResult(result, FormatRgbColor(Color(mix(0) & 255, mix(8) & 255, mix(16) & 255)));
  return 0;
}
