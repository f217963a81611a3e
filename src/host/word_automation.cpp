/*
 * Starts Word through automation and uses it to find out which name its heading styles carry. The
 * search opens an empty document, asks its style list for the Russian name with " 1" added, and
 * closes Word again. Each step runs only if the one before it gave an object, and any failure ends
 * in "Heading". The answer is then kept for the process.
 */
#include "host/word_automation.h"

#include <mutex>

#include "base/charset.h"
#include "base/ole_value.h"
#include "base/thread_error.h"
#include "host/ole_call.h"
#include "platform/ole_class_registry.h"

namespace {

// "Заголовок" in code page 1251.
constexpr char kHeading1251[] = "\xC7\xE0\xE3\xEE\xEB\xEE\xE2\xEE\xEA";

// The text of 1251 bytes in the process code page.
BmStr From1251(const char* bytes) {
  BmStr raw = BmStr::FromText(bytes);
  BmStr out;
  DecodeCharsetStr(&out, 1251, raw);
  return out;
}

BmStr FindHeadingStyleName() {
  IDispatch* word = nullptr;
  if (StartWordApplication(&word) != 0) return BmStr::FromText("Heading");
  BmStr name;
  (void)InvokeOleMember(word, u"DisplayAlerts", DISPATCH_PROPERTYPUT, nullptr, {OleInt(0)});
  VARIANT documents;
  // The type is checked before pdispVal is read, since a call can succeed and still answer
  // something other than an object.
  if (InvokeOleMember(word, u"Documents", DISPATCH_PROPERTYGET, &documents) == 0 &&
      documents.vt == VT_DISPATCH) {
    VARIANT document;
    if (InvokeOleMember(documents.pdispVal, u"Add", DISPATCH_METHOD, &document) == 0 &&
        document.vt == VT_DISPATCH) {
      VARIANT styles;
      if (InvokeOleMember(document.pdispVal, u"Styles", DISPATCH_PROPERTYGET, &styles) == 0 &&
          styles.vt == VT_DISPATCH) {
        BmStr style = StrConcat(From1251(kHeading1251), BmStr::FromText(" 1"));
        VARIANT style_name;
        VariantInit(&style_name);
        style_name.vt = VT_BSTR;
        style_name.bstrVal = AllocBstrFromStr(style);
        VARIANT item;
        if (InvokeOleMember(styles.pdispVal, u"Item", DISPATCH_METHOD | DISPATCH_PROPERTYGET, &item,
                            {style_name}) == 0) {
          // Only the base name is returned; the " 1" served to ask for a style that exists.
          name = From1251(kHeading1251);
        }
        VariantClear(&item);
        // The argument list holds a plain copy of this variant with the same string pointer, so
        // the string is freed only after the call.
        VariantClear(&style_name);
      }
      VariantClear(&styles);
      (void)InvokeOleMember(document.pdispVal, u"Close", DISPATCH_METHOD, nullptr, {OleInt(0)});
    }
    VariantClear(&document);
  }
  // The document and the collections are released before Quit; the application reference must
  // outlast it.
  VariantClear(&documents);
  (void)InvokeOleMember(word, u"Quit", DISPATCH_METHOD, nullptr);
  word->Release();
  return name.IsEmpty() ? BmStr::FromText("Heading") : name;
}

}  // namespace

int StartWordApplication(IDispatch** out) {
  *out = nullptr;
  (void)OleInitialize(nullptr);
  CLSID clsid{};
  HRESULT hr = CLSIDFromProgID(u"Word.Application", &clsid);
  if (FAILED(hr)) {
    return RaiseErrorWithInner("MS Word is not installed", StatusFromOleResult(hr));
  }
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                        reinterpret_cast<void**>(out));
  if (FAILED(hr)) {
    *out = nullptr;
    return RaiseErrorWithInner("Unable to start MS Word application instance",
                               StatusFromOleResult(hr));
  }
  return 0;
}

BmStr GetWordHeadingStyleName() {
  static std::once_flag once;
  static BmStr* name = nullptr;
  // Other threads asking meanwhile wait here until Word has answered. A "Heading" that came from a
  // failed start is kept as well and not tried again.
  std::call_once(once, [] { name = new BmStr(FindHeadingStyleName()); });  // kept for the process
  return *name;
}
