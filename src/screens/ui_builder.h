// UiBuilder: an application's registry of UI templates, and the script
// object "UiBuilder" that manages it.
//
// One registry per application (each tenant its own), made on first use.
// Scripts of the application change it from any thread: a mutex guards the
// list, lookups take it shared. The registry holds one reference to each
// template it lists and gives it back when the template is dropped or the
// registry ends; a script's own reference keeps a dropped template usable.
#pragma once

#include <shared_mutex>
#include <vector>

#include "base/bm_object.h"
#include "base/member_handler_table.h"
#include "base/ref.h"
#include "screens/ui_template.h"

class XmApplication;

extern MemberHandlerTable UiBuilderGetterTable;
extern MemberHandlerTable UiBuilderMethodTable;

class UiBuilder : public BmObject {
 public:
  BmStr GetClassName() const override { return BmStr::FromText("UiBuilder"); }
  [[nodiscard]] int GetProperty(uint64_t atom, BmVariant* out) override;
  [[nodiscard]] int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                               const JsSourcePos& position, BmVariant* result) override;
  bool HasMember(uint64_t atom, bool* is_method) override;

  // The listed template of the identifier, with a reference for the
  // caller; empty when none.
  Ref<UiTemplate> Find(uint64_t name) const;
  // Appends with a reference of the registry's own; 0 or 5.
  [[nodiscard]] int Append(UiTemplate* tmpl);
  // Removes the first template of the identifier; false when none.
  bool Drop(uint64_t name);
  // A copy of the list in registration order.
  std::vector<Ref<UiTemplate>> Templates() const;

  // Holds the registry's lock exclusively while a file is read into it,
  // so a file's templates appear together.
  std::shared_mutex& Lock() { return lock_; }
  // The same operations for a caller holding Lock().
  Ref<UiTemplate> FindLocked(uint64_t name) const;
  [[nodiscard]] int AppendLocked(UiTemplate* tmpl);

 private:
  mutable std::shared_mutex lock_;
  std::vector<Ref<UiTemplate>> templates_;
};

// The application's registry, made on first use; null when memory runs
// out.
UiBuilder* GetUiBuilder(XmApplication* app);

// The tables of the UiBuilder members; 0.
[[nodiscard]] int RegisterUiTemplatesClass();
