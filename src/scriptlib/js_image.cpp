/*
 * Reports the pixel size of image bytes that a script passes in. Load gives the bytes to
 * platform::ReadImageSize and stores the outcome in the image field, from which the Width and
 * Height getters answer. Script access goes through static member tables, which RegisterImageClass
 * fills before it binds the Image function.
 */
#include "scriptlib/js_image.h"

#include <new>
#include <string_view>

#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "script/global_code_bindings.h"
#include "script/js_standard_environments.h"

JsGetterTable JsImage::getters;
JsSetterTable JsImage::setters;
JsMethodTable JsImage::methods;

namespace {

JsImage* ImageOf(BmObject* object) { return static_cast<JsImage*>(object); }

// Indexed by usageMode, so the order must follow kUsageDefault (0) and kUsageReadProperties (1).
constexpr const char* kUsageNames[] = {"Default", "ReadProperties"};

int GetWidth(BmObject* self, BmVariant* result) {
  result->SetInteger(ImageOf(self)->image.width);
  return 0;
}

int GetHeight(BmObject* self, BmVariant* result) {
  result->SetInteger(ImageOf(self)->image.height);
  return 0;
}

int GetUsageMode(BmObject* self, BmVariant* result) {
  result->SetText(kUsageNames[ImageOf(self)->usageMode]);
  return 0;
}

int SetUsageMode(BmObject* self, const BmVariant* value) {
  BmStr text = value->ToStr();
  // "ReadProperties" fails at mode 0 and matches at mode 1. "default" matches neither, so the
  // error is raised and the old mode stays. The bound must equal the number of entries in
  // kUsageNames.
  for (uint32_t mode = 0; mode < 2; ++mode) {
    if (std::string_view(text.Text(), text.length) == kUsageNames[mode]) {
      ImageOf(self)->usageMode = mode;
      return 0;
    }
  }
  return RaiseError("Invalid usage mode");
}

int Load(BmObject* self, JsArgList* args, JsEnvironment* env, const JsSourcePos&, BmVariant*) {
  // Tested before the arguments, so a restricted caller gets 21 even when it passes no data.
  if (env != nullptr && env->restricted != 0) return 21;
  if (args == nullptr || args->count < 1) return 16;
  BmStr data = (*args)[0]->ToStr();
  platform::ImageSize size;
  bool decoded = platform::ReadImageSize(data.data, data.length, &size);
  // A refused picture leaves an empty image behind, as the previous one is
  // gone either way.
  ImageOf(self)->image = decoded ? size : platform::ImageSize{};
  return decoded ? 0 : 3;
}

}  // namespace

JsImage* JsImage::New() { return new (std::nothrow) JsImage(); }

int JsImage::GetProperty(uint64_t atom, BmVariant* out) {
  return GetPropertyFromTable(getters, this, atom, out);
}

int JsImage::SetProperty(uint64_t atom, const BmVariant& value) {
  return SetPropertyFromTable(setters, this, atom, value);
}

int JsImage::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                        const JsSourcePos& position, BmVariant* result) {
  return CallMethodFromTable(methods, this, atom, args, env, position, result);
}

bool JsImage::HasMember(uint64_t atom, bool* is_method) {
  // Only the method table is searched, and is_method is left untouched when the answer is false.
  if (methods.Lookup(atom) == nullptr) return false;
  *is_method = true;
  return true;
}

int ImageFunction(uint64_t, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant* result) {
  JsImage* image = JsImage::New();
  if (image == nullptr) return 5;
  result->SetObject(image);
  return 0;
}

int RegisterImageClass() {
  JsImage::getters.Add("Width", &GetWidth);
  JsImage::getters.Add("Height", &GetHeight);
  JsImage::getters.Add("UsageMode", &GetUsageMode);
  // UsageMode is the one name with a setter. Width and Height change only through Load.
  JsImage::setters.Add("UsageMode", &SetUsageMode);
  JsImage::methods.Add("Load", &Load);
  return BindGlobalFunction("Image", CodeAccessClass::kApplication, &ImageFunction);
}
