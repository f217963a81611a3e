// Colours given as text ("#rrggbb", "r, g, b", black, white or a system
// colour) normalised, brightened and mixed. Native functions
// (js_environment.h), bound in the Global and the Safe environment.
#pragma once

#include "builtins/builtin_constructors.h"

TARVO_BUILTIN(StrHexColorFunction);
TARVO_BUILTIN(ColorNewBrightnessFunction);
// A negative weight whose hundredfold truncates to -100 would divide by
// zero: it answers 3.
TARVO_BUILTIN(MixColorsFunction);
