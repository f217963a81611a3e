/*
 * Carries scalar script values into VARIANTs and back. ValueToVariant switches on the value's kind
 * and VariantToValue on the VARIANT's type; strings pass through AllocBstrFromStr and BstrToStr,
 * dates through SYSTEMTIME. ConvertOleVariantToValueHook sends a VARIANT to the installed
 * converter, or to VariantToValue while there is none. That converter pointer is the one piece of
 * state here and has no lock.
 */
#include "base/ole_value.h"

#include <cmath>
#include <cstdio>

#include "base/bm_wide_str.h"
#include "base/local_time.h"
#include "base/runtime_hooks.h"

namespace {

// Null means the default; passing null to SetOleVariantConverter brings the default back.
OleVariantConverter g_converter = nullptr;

}  // namespace

// A null BSTR counts as an empty string in automation, and BstrToStr reads it back as one. The
// caller owns the returned BSTR.
BSTR AllocBstrFromStr(const BmStr& text) {
  if (text.IsEmpty()) return nullptr;
  BmWideStr wide(text);
  return SysAllocString(wide.text);
}

BmStr BstrToStr(const char16_t* text) {
  if (text == nullptr) return BmStr();
  return BmStr::FromWide(text);
}

void ValueToVariant(const BmVariant& value, VARIANT* out) {
  // Sets VT_EMPTY without releasing earlier contents, so out must not own anything on entry. Cases
  // that set no type rely on this.
  VariantInit(out);
  switch (value.kind) {
    case kKindString:
      out->vt = VT_BSTR;
      out->bstrVal = AllocBstrFromStr(value.text);
      return;
    case kKindInteger:
      // 2147483647 still goes out as VT_I4; 2147483648 and -1 both go out as VT_I8.
      if (value.integer >= 0 && value.integer <= 2147483647) {
        out->vt = VT_I4;
        out->lVal = static_cast<int32_t>(value.integer);
      } else {
        out->vt = VT_I8;
        out->llVal = value.integer;
      }
      return;
    case kKindReal:
      out->vt = VT_R8;
      out->dblVal = value.real;
      return;
    case kKindBool:
      out->vt = VT_BOOL;
      out->boolVal = value.boolean != 0 ? VARIANT_TRUE : VARIANT_FALSE;
      return;
    case kKindDate: {
      // An automation date carries no zone, so the clock time is moved to the local zone before
      // its parts are copied.
      DateTime local = ConvertDateToZone(value.date, GetLocalTimeZoneHours());
      SYSTEMTIME time = {};
      time.wYear = local.year;
      time.wMonth = local.month;
      time.wDay = local.day;
      time.wDayOfWeek =
          static_cast<uint16_t>(local.Weekday() == DateTime::kNoWeekday ? 0 : local.Weekday());
      time.wHour = local.hour == DateTime::kNoTime ? 0 : local.hour;
      time.wMinute = local.minute == DateTime::kNoTime ? 0 : local.minute;
      time.wSecond = local.second == DateTime::kNoTime ? 0 : local.second;
      double number = 0;
      // When the conversion fails, out keeps the VT_EMPTY from VariantInit.
      if (SystemTimeToVariantTime(&time, &number) != 0) {
        out->vt = VT_DATE;
        out->date = number;
      }
      return;
    }
    default:
      return;  // undefined, null and objects stay empty
  }
}

void VariantToValue(const VARIANT& variant, BmVariant* out) {
  switch (variant.vt) {
    case VT_EMPTY:
      out->SetUndefined();
      return;
    case VT_NULL:
      out->SetNull();
      return;
    case VT_I2:
      out->SetInteger(variant.iVal);
      return;
    case VT_I4:
    // VT_INT holds the same 32 bits as VT_I4, so lVal serves both.
    case VT_INT:
      out->SetInteger(variant.lVal);
      return;
    case VT_R4:
      out->SetReal(variant.fltVal);
      return;
    case VT_R8:
      out->SetReal(variant.dblVal);
      return;
    case VT_DATE: {
      SYSTEMTIME time = {};
      if (VariantTimeToSystemTime(variant.date, &time) == 0) {
        out->SetUndefined();
        return;
      }
      // The VARIANT's date names no zone, so one is attached without shifting the clock time: the
      // configured zone if set, else the local one.
      int zone = ConfiguredTimeZoneSet ? ConfiguredTimeZone : GetLocalTimeZoneHours();
      DateTime date = DateTime::Make(time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute,
                                     time.wSecond, zone);
      date.SetWeekday(time.wDayOfWeek);
      out->SetDate(date);
      return;
    }
    case VT_BSTR:
      out->SetString(BstrToStr(variant.bstrVal));
      return;
    case VT_BOOL:
      // VARIANT_TRUE is -1, hence the comparison with 0 instead of 1.
      out->SetBool(variant.boolVal != 0);
      return;
    case VT_DECIMAL: {
      const DECIMAL& d = variant.decVal;
      if (d.scale == 0) {
        auto value = static_cast<int64_t>(d.lo64);
        out->SetInteger(d.sign != 0 ? -value : value);
        return;
      }
      double real =
          static_cast<double>(d.hi32) * 18446744073709551616.0 + static_cast<double>(d.lo64);
      // The scale counts decimal places: lo64 12345 with scale 2 is divided by 10 twice and gives
      // about 123.45. hi32 weighs 2^64.
      for (int i = 0; i < d.scale; ++i) real /= 10;
      out->SetReal(d.sign != 0 ? -real : real);
      return;
    }
    case VT_UI2:
      out->SetInteger(variant.uiVal);
      return;
    case VT_I8:
    case VT_UI8:
      out->SetInteger(variant.llVal);
      return;
    case VT_UINT:
      out->SetInteger(variant.uintVal);
      return;
    // Array and by-reference flags are part of vt, so VT_BYREF with VT_I4 arrives here as 16387
    // and not in the VT_I4 case.
    default: {
      out->SetUndefined();
      char line[64];
      snprintf(line, sizeof line, "Unknown VARIANT type: %u", static_cast<unsigned>(variant.vt));
      WriteLogLine("", line, 255);
      return;
    }
  }
}

void SetOleVariantConverter(OleVariantConverter converter) { g_converter = converter; }

void ConvertOleVariantToValueHook(VARIANT* variant, BmVariant* out) {
  if (g_converter != nullptr) {
    g_converter(variant, out);
  } else {
    VariantToValue(*variant, out);
  }
}
