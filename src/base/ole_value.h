// Conversions between script values and automation VARIANTs for every kind
// that is not an object or an array. The object-aware conversions belong to
// the script engine's automation bridge, which reaches these for scalars.
#pragma once

#include "base/bm_variant.h"
#include "platform/ole_types.h"

// out (not cleared first) receives: undefined and null VT_EMPTY; a string
// VT_BSTR (up to its first zero character); an integer VT_I4 from 0 to
// 2147483647, else VT_I8; a real VT_R8; a bool VT_BOOL; a date VT_DATE in
// the local zone (a missing time part is midnight), or VT_EMPTY when it has
// no automation date. An object gives VT_EMPTY.
void ValueToVariant(const BmVariant& value, VARIANT* out);

// The scalar types: VT_EMPTY undefined, VT_NULL null, the integer types an
// integer, VT_R4/VT_R8 a real, VT_DATE a date in the configured or local
// zone (undefined when it cannot be converted), VT_BSTR a string, VT_BOOL a
// bool, VT_DECIMAL an integer (scale 0) or a real. Every other type, arrays
// and by-reference values included, gives undefined and writes "Unknown
// VARIANT type: <type>" to the default log.
void VariantToValue(const VARIANT& variant, BmVariant* out);

// A new BSTR of the text in the process code page (null when empty or
// when memory runs out), and the text of a BSTR.
BSTR AllocBstrFromStr(const BmStr& text);
BmStr BstrToStr(const char16_t* text);

// Hook through which the base's dispatch face converts argument VARIANTs;
// the script engine installs its object-aware conversion, which may take
// over an array from the VARIANT. Default: VariantToValue.
using OleVariantConverter = void (*)(VARIANT* variant, BmVariant* out);
void SetOleVariantConverter(OleVariantConverter converter);
void ConvertOleVariantToValueHook(VARIANT* variant, BmVariant* out);
