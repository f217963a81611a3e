// UiTemplate: a named, form-like declaration of user-interface elements,
// read from template files with the readers of ordinary form files; and
// the loaders of template files.
#pragma once

#include <vector>

#include "base/member_handler_table.h"
#include "forms/xm_form.h"
#include "util/bm_url.h"

class UiBuilder;
class XmTagReader;

// The template's own setters ("Name") and methods (none), filled at start-up.
extern MemberHandlerTable UiTemplateSetterTable;
extern MemberHandlerTable UiTemplateMethodTable;
void RegisterUiTemplateMembers();

class UiTemplate : public XmForm {
 public:
  // The files that contributed to the template, in the order read; the
  // first is its base URL.
  std::vector<BmUrl> sourceFiles;

  // A new template (the UI-template flag set, no source files) with one
  // reference; null when memory runs out.
  static UiTemplate* New();

  // The form element's getters; the template's own setters only; its own
  // methods, then the form's and the form element's.
  [[nodiscard]] int GetProperty(uint64_t atom, BmVariant* out) override;
  [[nodiscard]] int SetProperty(uint64_t atom, const BmVariant& value) override;
  [[nodiscard]] int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                               const JsSourcePos& position, BmVariant* result) override;
  bool HasMember(uint64_t atom, bool* is_method) override;

  bool HasSourceFile(const BmUrl& url) const;

 protected:
  UiTemplate();
  ~UiTemplate() override = default;
};

// Reads one template file into the registry: a "QARSO-UI-TEMPLATE" root or a
// "QARSO-UI-TEMPLATES" list of "UI:TEMPLATE" tags.
[[nodiscard]] int LoadUiTemplateFile(UiBuilder* registry, const BmUrl& url);
// Reads one template file into a new template that is not registered (one
// reference in *out).
[[nodiscard]] int LoadUiTemplateFromUrl(const BmUrl& url, UiTemplate** out);
