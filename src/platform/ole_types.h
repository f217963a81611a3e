// OLE Automation data types: result codes, class and interface ids, BSTR,
// VARIANT, SAFEARRAY, the argument block of a dispatch call and the
// exception record.
//
// Stands in for the automation types of the Windows platform so that script
// objects can be driven by name and servers registered in the process (see
// ole_class_registry.h) can be driven by scripts. The layouts are this
// program's own: they never cross a process boundary. Not offered: by-ref
// values are recognised only to be refused, there is no currency
// arithmetic, no record or interface-pointer arrays, and no marshalling.
//
// Ownership follows the automation rules: a VARIANT owns its string, array
// and interface reference and gives them up in VariantClear; a SAFEARRAY
// owns its elements. Names follow the platform API the callers were
// written against.
#pragma once

#include <cstddef>
#include <cstdint>

using HRESULT = int32_t;
using BSTR = char16_t*;
using VARTYPE = uint16_t;
using DISPID = int32_t;
using VARIANT_BOOL = int16_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006u);
inline constexpr HRESULT DISP_E_EXCEPTION = static_cast<HRESULT>(0x80020009u);
inline constexpr HRESULT DISP_E_BADINDEX = static_cast<HRESULT>(0x8002000Bu);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000Eu);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
inline constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3u);
inline constexpr HRESULT MK_E_UNAVAILABLE = static_cast<HRESULT>(0x800401E3u);
inline constexpr HRESULT MK_E_SYNTAX = static_cast<HRESULT>(0x800401E4u);
inline constexpr HRESULT STG_E_FILENOTFOUND = static_cast<HRESULT>(0x80030002u);
inline constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = static_cast<HRESULT>(0x8002802Bu);
inline constexpr HRESULT CONNECT_E_NOCONNECTION = static_cast<HRESULT>(0x80040200u);
inline constexpr HRESULT CONNECT_E_CANNOTCONNECT = static_cast<HRESULT>(0x80040202u);

inline bool FAILED(HRESULT hr) { return hr < 0; }
inline bool SUCCEEDED(HRESULT hr) { return hr >= 0; }

// The system's text of the codes above; null for any other code.
const char* OleResultText(HRESULT hr);

// A 16-byte class or interface id.
struct GUID {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};
using IID = GUID;
using CLSID = GUID;
bool operator==(const GUID& a, const GUID& b);
inline bool IsEqualGUID(const GUID& a, const GUID& b) { return a == b; }
inline constexpr GUID IID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
// Reads "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"; CO_E_CLASSSTRING otherwise.
HRESULT CLSIDFromString(const char16_t* text, GUID* out);

// --- BSTR: counted UTF-16 text, zero-terminated; null is the empty text.
BSTR SysAllocString(const char16_t* text);
BSTR SysAllocStringLen(const char16_t* text, uint32_t length);
void SysFreeString(BSTR text);
uint32_t SysStringLen(BSTR text);

// --- VARIANT types.
enum : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
};
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

struct DECIMAL {
  uint8_t scale;  // the value is divided by 10 this many times
  uint8_t sign;   // nonzero: negative
  uint32_t hi32;
  uint64_t lo64;
};

class IUnknown;
class IDispatch;
struct SAFEARRAY;

struct VARIANT {
  VARTYPE vt;
  union {
    int8_t cVal;
    uint8_t bVal;
    int16_t iVal;
    uint16_t uiVal;
    int32_t lVal;
    uint32_t ulVal;
    int32_t intVal;
    uint32_t uintVal;
    int64_t llVal;
    uint64_t ullVal;
    int64_t cyVal;
    float fltVal;
    double dblVal;
    double date;  // days since 1899-12-30, the fraction the time of day
    VARIANT_BOOL boolVal;
    HRESULT scode;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    SAFEARRAY* parray;
    VARIANT* pvarVal;
    DECIMAL decVal;
  };
};

void VariantInit(VARIANT* v);
// Frees what the value owns and leaves VT_EMPTY.
HRESULT VariantClear(VARIANT* v);
// dest (cleared first) becomes a deep copy of source; an interface gets
// one more reference.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* source);

// --- SAFEARRAY: elements of one type in storage order, the first index
// varying fastest; up to 8 dimensions.
struct SAFEARRAYBOUND {
  uint32_t cElements;
  int32_t lLbound;
};
inline constexpr uint16_t kMaxSafeArrayDims = 8;
struct SAFEARRAY {
  uint16_t cDims;
  VARTYPE vt;  // element type
  uint32_t cbElements;
  void* pvData;
  SAFEARRAYBOUND rgsabound[kMaxSafeArrayDims];
};

// Element types: VT_UI1, VT_I2, VT_I4, VT_I8, VT_R8, VT_BOOL, VT_BSTR,
// VT_VARIANT, VT_DISPATCH, VT_UNKNOWN. Elements start zeroed (empty
// VARIANTs, null strings). Null when the type or sizes are refused or
// memory runs out.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, uint16_t dims, const SAFEARRAYBOUND* bounds);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, int32_t lower_bound, uint32_t count);
// Frees the elements (strings freed, values cleared, interfaces released).
HRESULT SafeArrayDestroy(SAFEARRAY* array);
HRESULT SafeArrayCopy(const SAFEARRAY* source, SAFEARRAY** out);
// The product of the element counts of all dimensions.
uint64_t SafeArrayElementCount(const SAFEARRAY* array);

// --- Dispatch calls.
inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_VALUE = 0;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;
inline constexpr DISPID DISPID_NEWENUM = -4;
inline constexpr uint16_t DISPATCH_METHOD = 1;
inline constexpr uint16_t DISPATCH_PROPERTYGET = 2;
inline constexpr uint16_t DISPATCH_PROPERTYPUT = 4;
inline constexpr uint32_t LOCALE_SYSTEM_DEFAULT = 0x800;

// Arguments of Invoke, the last argument first.
struct DISPPARAMS {
  VARIANT* rgvarg;
  DISPID* rgdispidNamedArgs;
  uint32_t cArgs;
  uint32_t cNamedArgs;
};

// What a server reports about a failed call; the caller frees the strings.
struct EXCEPINFO {
  uint16_t wCode;
  uint16_t wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  uint32_t dwHelpContext;
  HRESULT scode;
};
// Frees the strings and zeroes the record.
void ClearExcepInfo(EXCEPINFO* info);

// --- Dates: broken-down time and the automation date number.
struct SYSTEMTIME {
  uint16_t wYear;
  uint16_t wMonth;
  uint16_t wDayOfWeek;  // 0 Sunday
  uint16_t wDay;
  uint16_t wHour;
  uint16_t wMinute;
  uint16_t wSecond;
  uint16_t wMilliseconds;
};
// 1 on success, 0 for fields outside the years 100-9999 or their ranges.
int SystemTimeToVariantTime(const SYSTEMTIME* time, double* out);
// Rounded to the second; 0 outside the years 100-9999.
int VariantTimeToSystemTime(double value, SYSTEMTIME* out);
