// JsImage: the pixel size of an image that a script holds in memory.
//
// A script makes one with Image(), gives it the image file's bytes with
// Load(data) and reads Width and Height. PNG, JPEG, GIF, BMP, TIFF and ICO
// are understood (platform/image_size.h); only the headers are read, in
// memory, so no temporary file is written. UsageMode ("Default" or
// "ReadProperties") is only kept and reported. The class answers the
// default class name. An image belongs to the script that made it; no lock.
//
// Members:
//   Width, Height   get: pixels; 0 before a Load and after a failed one
//   UsageMode       get/set: "Default" or "ReadProperties" (exact case);
//                   any other text raises "Invalid usage mode"
//   Load(data)      21 for a restricted caller, 16 without data, 3 when the
//                   data is no image it understands
#pragma once

#include <cstdint>

#include "base/bm_object.h"
#include "platform/image_size.h"
#include "script/js_environment.h"
#include "script/js_member_tables.h"

class JsImage : public BmObject {
 public:
  static constexpr uint32_t kUsageDefault = 0;
  static constexpr uint32_t kUsageReadProperties = 1;

  // The size of the last loaded image; 0 x 0 before the first Load and
  // after a Load of data that is no image.
  platform::ImageSize image;
  uint32_t usageMode = kUsageDefault;

  static JsGetterTable getters;
  static JsSetterTable setters;
  static JsMethodTable methods;

  // A new image (count 1) without a picture; null when memory runs out.
  static JsImage* New();

  int GetProperty(uint64_t atom, BmVariant* out) override;
  int SetProperty(uint64_t atom, const BmVariant& value) override;
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos& position,
                 BmVariant* result) override;
  // True (a method) for Load only; the properties answer false.
  bool HasMember(uint64_t atom, bool* is_method) override;

 protected:
  ~JsImage() override = default;
};

// The script function Image(): a new JsImage in *result (one reference for
// the caller); arguments are ignored. 0, or 5.
[[nodiscard]] int ImageFunction(uint64_t name, JsArgList* args, JsEnvironment* env,
                                const JsSourcePos& position, BmVariant* result);

// Fills the member tables and binds Image in the Global environment (never
// in the Safe one). Start-up, before scripts run; again changes nothing.
// 0, or 5 when the binding cannot be added.
[[nodiscard]] int RegisterImageClass();
