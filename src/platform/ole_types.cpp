/*
 * Implements the value types that automation calls pass around: ids, counted strings, variants,
 * arrays and dates. Variants and arrays are recursive, since a variant can own an array and an
 * array can hold variants, so VariantClear and VariantCopy call SafeArrayDestroy and SafeArrayCopy
 * and are called back by them for each cell. Copies are deep for strings and arrays, while objects
 * are shared by adding a reference. Memory comes from malloc and calloc, so strings and arrays
 * must be freed with the functions here.
 */
#include "platform/ole_types.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/civil_calendar.h"
#include "platform/ole_interfaces.h"

// Well-known ids of the automation interfaces.
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IEnumVARIANT = {0x00020404, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// The texts are static and must not be freed. An unlisted code gives null, so the caller needs its
// own fallback.
const char* OleResultText(HRESULT hr) {
  switch (hr) {
    case E_NOTIMPL:
      return "Not implemented";
    case E_NOINTERFACE:
      return "No such interface supported";
    case E_POINTER:
      return "Invalid pointer";
    case E_FAIL:
      return "Unspecified error";
    case E_OUTOFMEMORY:
      return "Not enough memory resources are available to complete this operation.";
    case E_INVALIDARG:
      return "The parameter is incorrect.";
    case DISP_E_MEMBERNOTFOUND:
      return "Member not found.";
    case DISP_E_TYPEMISMATCH:
      return "Type mismatch.";
    case DISP_E_UNKNOWNNAME:
      return "Unknown name.";
    case DISP_E_EXCEPTION:
      return "Exception occurred.";
    case DISP_E_BADINDEX:
      return "Invalid index.";
    case DISP_E_BADPARAMCOUNT:
      return "Invalid number of parameters.";
    case REGDB_E_CLASSNOTREG:
      return "Class not registered";
    case CO_E_CLASSSTRING:
      return "Invalid class string";
    case MK_E_UNAVAILABLE:
      return "Operation unavailable";
    case MK_E_SYNTAX:
      return "Invalid syntax";
    case STG_E_FILENOTFOUND:
      return "The system cannot find the file specified.";
    case TYPE_E_ELEMENTNOTFOUND:
      return "Element not found.";
    case CONNECT_E_NOCONNECTION:
      return "The connection does not exist.";
    case CONNECT_E_CANNOTCONNECT:
      return "The sink cannot be connected.";
    default:
      return nullptr;
  }
}

bool operator==(const GUID& a, const GUID& b) {
  return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 &&
         memcmp(a.data4, b.data4, sizeof a.data4) == 0;
}

namespace {

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Reads 2 * bytes hex digits at *p into value.
bool ReadHex(const char16_t** p, int bytes, uint64_t* value) {
  *value = 0;
  for (int i = 0; i < bytes * 2; ++i) {
    int d = HexDigit((*p)[i]);
    // A terminator is not a hex digit, so a short string stops here before anything beyond its end
    // is read. For bytes = 2, "01A4" gives 0x1A4, or 420.
    if (d < 0) return false;
    *value = *value * 16 + static_cast<uint64_t>(d);
  }
  *p += bytes * 2;
  return true;
}

bool Expect(const char16_t** p, char16_t c) {
  if (**p != c) return false;
  ++*p;
  return true;
}

}  // namespace

// Accepts only the braced form, such as {00020400-0000-0000-C000-000000000046}. The result is
// built in a local, so a malformed string leaves out unchanged.
HRESULT CLSIDFromString(const char16_t* text, GUID* out) {
  if (text == nullptr || out == nullptr) return CO_E_CLASSSTRING;
  const char16_t* p = text;
  uint64_t v = 0;
  GUID g{};
  if (!Expect(&p, u'{') || !ReadHex(&p, 4, &v)) return CO_E_CLASSSTRING;
  g.data1 = static_cast<uint32_t>(v);
  if (!Expect(&p, u'-') || !ReadHex(&p, 2, &v)) return CO_E_CLASSSTRING;
  g.data2 = static_cast<uint16_t>(v);
  if (!Expect(&p, u'-') || !ReadHex(&p, 2, &v)) return CO_E_CLASSSTRING;
  g.data3 = static_cast<uint16_t>(v);
  if (!Expect(&p, u'-')) return CO_E_CLASSSTRING;
  for (int i = 0; i < 8; ++i) {
    // The last eight bytes are written as a group of two and a group of six, so the dash is
    // expected just before the third byte.
    if (i == 2 && !Expect(&p, u'-')) return CO_E_CLASSSTRING;
    if (!ReadHex(&p, 1, &v)) return CO_E_CLASSSTRING;
    g.data4[i] = static_cast<uint8_t>(v);
  }
  // Text after the closing brace is an error too.
  if (!Expect(&p, u'}') || *p != 0) return CO_E_CLASSSTRING;
  *out = g;
  return S_OK;
}

// A BSTR is preceded by its length in bytes (32 bits).
BSTR SysAllocStringLen(const char16_t* text, uint32_t length) {
  // The block holds the length, the characters and a terminator: three characters take 4 + 8 = 12
  // bytes, and the stored length is 6 because the terminator is not counted. The returned pointer
  // is to the characters, 4 bytes into the block.
  auto* block = static_cast<uint32_t*>(malloc(sizeof(uint32_t) + (length + 1u) * 2u));
  if (block == nullptr) return nullptr;
  block[0] = length * 2u;
  auto* chars = reinterpret_cast<char16_t*>(block + 1);
  if (text != nullptr) {
    memcpy(chars, text, length * 2u);
  } else {
    memset(chars, 0, length * 2u);
  }
  chars[length] = 0;
  return chars;
}

BSTR SysAllocString(const char16_t* text) {
  if (text == nullptr) return nullptr;
  uint32_t n = 0;
  while (text[n] != 0) ++n;
  return SysAllocStringLen(text, n);
}

void SysFreeString(BSTR text) {
  // Steps back over the length to the address malloc returned. Passing a plain char16_t string
  // here would free a wrong address.
  if (text != nullptr) free(reinterpret_cast<uint32_t*>(text) - 1);
}

uint32_t SysStringLen(BSTR text) {
  // Taken from the stored length rather than by looking for a terminator, so embedded zero
  // characters count.
  return text == nullptr ? 0 : (reinterpret_cast<uint32_t*>(text) - 1)[0] / 2u;
}

// Overwrites without releasing, so it suits fresh memory; a variant that already owns something
// needs VariantClear.
void VariantInit(VARIANT* v) {
  memset(v, 0, sizeof *v);
  v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) {
  if (v == nullptr) return E_INVALIDARG;
  // A by-reference variant only borrows its target, so nothing is freed. The array flag is tested
  // next because it is combined with an element type, and vt would then equal none of the plain
  // types below.
  if ((v->vt & VT_BYREF) == 0) {
    if ((v->vt & VT_ARRAY) != 0) {
      SafeArrayDestroy(v->parray);
    } else if (v->vt == VT_BSTR) {
      SysFreeString(v->bstrVal);
    } else if ((v->vt == VT_DISPATCH || v->vt == VT_UNKNOWN) && v->punkVal != nullptr) {
      v->punkVal->Release();
    }
  }
  // Left empty, so clearing the same variant again is harmless.
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* source) {
  if (dest == source) return S_OK;
  // The destination must already be initialised, since its old content is released here. If a
  // later step fails it stays empty.
  VariantClear(dest);
  // The bitwise copy is enough for plain numbers and by-reference values; the branches below
  // replace or count what the copy would otherwise share.
  VARIANT copy = *source;
  if ((source->vt & VT_BYREF) == 0) {
    if ((source->vt & VT_ARRAY) != 0) {
      if (source->parray != nullptr) {
        HRESULT hr = SafeArrayCopy(source->parray, &copy.parray);
        if (FAILED(hr)) return hr;
      }
    } else if (source->vt == VT_BSTR) {
      if (source->bstrVal != nullptr) {
        copy.bstrVal = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
        if (copy.bstrVal == nullptr) return E_OUTOFMEMORY;
      }
    } else if ((source->vt == VT_DISPATCH || source->vt == VT_UNKNOWN) &&
               source->punkVal != nullptr) {
      source->punkVal->AddRef();
    }
  }
  *dest = copy;
  return S_OK;
}

namespace {

// Zero marks a type that arrays cannot hold, which makes SafeArrayCreate refuse it.
uint32_t ElementSize(VARTYPE vt) {
  switch (vt) {
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_BOOL:
      return 2;
    case VT_I4:
      return 4;
    case VT_I8:
    case VT_R8:
      return 8;
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_UNKNOWN:
      return sizeof(void*);
    case VT_VARIANT:
      return sizeof(VARIANT);
    default:
      return 0;
  }
}

}  // namespace

uint64_t SafeArrayElementCount(const SAFEARRAY* array) {
  if (array == nullptr) return 0;
  uint64_t count = 1;
  // Bounds of 3 and 4 give 12 cells; a single empty dimension gives 0.
  for (uint16_t d = 0; d < array->cDims; ++d) count *= array->rgsabound[d].cElements;
  return count;
}

SAFEARRAY* SafeArrayCreate(VARTYPE vt, uint16_t dims, const SAFEARRAYBOUND* bounds) {
  uint32_t size = ElementSize(vt);
  if (size == 0 || dims == 0 || dims > kMaxSafeArrayDims || bounds == nullptr) return nullptr;
  auto* array = static_cast<SAFEARRAY*>(calloc(1, sizeof(SAFEARRAY)));
  if (array == nullptr) return nullptr;
  array->cDims = dims;
  array->vt = vt;
  array->cbElements = size;
  memcpy(array->rgsabound, bounds, dims * sizeof(SAFEARRAYBOUND));
  uint64_t count = SafeArrayElementCount(array);
  if (count > 0) {
    // Limits the data to 2^40 bytes, for example 2^37 cells of 8 bytes. Dividing the limit avoids
    // a multiplication by size that could overflow.
    if (count > (uint64_t{1} << 40) / size) {
      free(array);
      return nullptr;
    }
    // Zeroed cells are valid empty values: null strings, null objects and empty variants.
    // SafeArrayDestroy relies on this when it discards a partly filled copy. An array with no
    // cells keeps pvData null.
    array->pvData = calloc(count, size);
    if (array->pvData == nullptr) {
      free(array);
      return nullptr;
    }
  }
  return array;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, int32_t lower_bound, uint32_t count) {
  SAFEARRAYBOUND bound = {count, lower_bound};
  return SafeArrayCreate(vt, 1, &bound);
}

// Releases what the cells own before freeing the storage. Objects are released, not destroyed, so
// other holders keep them.
HRESULT SafeArrayDestroy(SAFEARRAY* array) {
  if (array == nullptr) return S_OK;
  uint64_t count = SafeArrayElementCount(array);
  if (array->pvData != nullptr) {
    for (uint64_t i = 0; i < count; ++i) {
      if (array->vt == VT_BSTR) {
        SysFreeString(static_cast<BSTR*>(array->pvData)[i]);
      } else if (array->vt == VT_VARIANT) {
        VariantClear(static_cast<VARIANT*>(array->pvData) + i);
      } else if (array->vt == VT_DISPATCH || array->vt == VT_UNKNOWN) {
        IUnknown* item = static_cast<IUnknown**>(array->pvData)[i];
        if (item != nullptr) item->Release();
      }
    }
  }
  free(array->pvData);
  free(array);
  return S_OK;
}

HRESULT SafeArrayCopy(const SAFEARRAY* source, SAFEARRAY** out) {
  *out = nullptr;
  if (source == nullptr) return S_OK;
  SAFEARRAY* copy = SafeArrayCreate(source->vt, source->cDims, source->rgsabound);
  if (copy == nullptr) return E_OUTOFMEMORY;
  uint64_t count = SafeArrayElementCount(source);
  for (uint64_t i = 0; i < count; ++i) {
    if (source->vt == VT_BSTR) {
      BSTR s = static_cast<BSTR*>(source->pvData)[i];
      // The cell in the copy is already null, so a null string stays null instead of becoming an
      // empty one.
      if (s == nullptr) continue;
      BSTR c = SysAllocStringLen(s, SysStringLen(s));
      if (c == nullptr) {
        // Frees the cells copied so far; the rest are still zero and are passed over.
        SafeArrayDestroy(copy);
        return E_OUTOFMEMORY;
      }
      static_cast<BSTR*>(copy->pvData)[i] = c;
    } else if (source->vt == VT_VARIANT) {
      HRESULT hr = VariantCopy(static_cast<VARIANT*>(copy->pvData) + i,
                               static_cast<const VARIANT*>(source->pvData) + i);
      if (FAILED(hr)) {
        SafeArrayDestroy(copy);
        return hr;
      }
    } else if (source->vt == VT_DISPATCH || source->vt == VT_UNKNOWN) {
      IUnknown* item = static_cast<IUnknown**>(source->pvData)[i];
      if (item != nullptr) item->AddRef();
      static_cast<IUnknown**>(copy->pvData)[i] = item;
    }
  }
  // Only cells that own nothing may be copied as raw bytes. Doing this for strings or variants
  // would overwrite the deep copies and leave two arrays freeing the same memory.
  if (source->vt != VT_BSTR && source->vt != VT_VARIANT && source->vt != VT_DISPATCH &&
      source->vt != VT_UNKNOWN && count > 0) {
    memcpy(copy->pvData, source->pvData, count * source->cbElements);
  }
  *out = copy;
  return S_OK;
}

// The fields must be null or strings that info owns. Zeroing them afterwards makes a second call
// harmless.
void ClearExcepInfo(EXCEPINFO* info) {
  SysFreeString(info->bstrSource);
  SysFreeString(info->bstrDescription);
  SysFreeString(info->bstrHelpFile);
  memset(info, 0, sizeof *info);
}

namespace {

// 1899-12-30, day 0 of the automation date, counted from 1970-01-01.
constexpr int64_t kDateEpochDays = -25569;

}  // namespace

int SystemTimeToVariantTime(const SYSTEMTIME* time, double* out) {
  // The month is checked before DaysInMonth is called, so that function gets a value from 1 to 12.
  // A day such as 30 February is refused, and out is left alone on failure. Milliseconds are
  // neither checked nor used.
  if (time->wYear < 100 || time->wYear > 9999 || time->wMonth < 1 || time->wMonth > 12 ||
      time->wDay < 1 || time->wDay > platform::DaysInMonth(time->wYear, time->wMonth) ||
      time->wHour > 23 || time->wMinute > 59 || time->wSecond > 59) {
    return 0;
  }
  // 1970-01-01 becomes 25569 and 1900-01-01 becomes 2.
  int64_t days = platform::DaysFromCivil(time->wYear, time->wMonth, time->wDay) - kDateEpochDays;
  double fraction = (time->wHour * 3600.0 + time->wMinute * 60.0 + time->wSecond) / 86400.0;
  // Before day 0 the fraction counts forward from the (negative) day.
  *out = days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
  return 1;
}

int VariantTimeToSystemTime(double value, SYSTEMTIME* out) {
  if (!std::isfinite(value) || value < -657434.0 || value >= 2958466.0) return 0;
  double whole = std::trunc(value);
  // The fraction is a time of day whatever the sign: -1.75 gives day -1 and 0.75, which is
  // 1899-12-29 at 18:00, the value SystemTimeToVariantTime makes for that moment.
  double fraction = std::fabs(value - whole);
  // Rounded because most times have no exact binary fraction; truncating could give a time one
  // second early.
  auto seconds = static_cast<int64_t>(std::llround(fraction * 86400.0));
  auto days = static_cast<int64_t>(whole);
  if (seconds >= 86400) {
    seconds -= 86400;
    days += value < 0 ? -1 : 1;
  }
  platform::CivilTime civil = platform::CivilFromSeconds((days + kDateEpochDays) * 86400 + seconds);
  // Rounding can pass the upper limit: 2958465.999999 is accepted above, but its seconds round to
  // 86400 and the date becomes the first day of year 10000.
  if (civil.year < 100 || civil.year > 9999) return 0;
  out->wYear = static_cast<uint16_t>(civil.year);
  out->wMonth = static_cast<uint16_t>(civil.month);
  out->wDayOfWeek = static_cast<uint16_t>(civil.weekday);
  out->wDay = static_cast<uint16_t>(civil.day);
  out->wHour = static_cast<uint16_t>(civil.hour);
  out->wMinute = static_cast<uint16_t>(civil.minute);
  out->wSecond = static_cast<uint16_t>(civil.second);
  out->wMilliseconds = 0;
  return 1;
}
