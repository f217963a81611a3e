// The last step of setting an application up: web folders, the remote data
// service's authentication switches and the event handlers.
#include <cstring>
#include <new>

#include "app/app_setting_values.h"
#include "app/xm_application.h"
#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "documents/xm_doc.h"
#include "forms/xm_form.h"
#include "util/file_access.h"
#include "util/file_path.h"

namespace {

BmStr Slashes(BmStr text) {
  for (uint64_t i = 0; i < text.length; ++i) {
    if (text.data[i] == '\\') text.data[i] = '/';
  }
  return text;
}

}  // namespace

AppListenerConfig::~AppListenerConfig() {
  for (WebDirMapping* mapping : webDirMappings) delete mapping;
  webDirMappings.Free();
}

int XmApplication::AddWebDirMapping(const BmStr& prefix, const BmStr& dir) {
  // The folder is allowed before the mapping is made, so a refused folder leaves no mapping
  // behind.
  if (int status = AllowOwnFolder(dir)) return status;
  auto* mapping = new (std::nothrow) WebDirMapping{prefix, dir};
  if (mapping == nullptr) return 5;
  if (int status = listenerConfig.webDirMappings.Append(mapping)) {
    delete mapping;
    return status;
  }
  return 0;
}

int XmApplication::FinishSetup() {
  // A web folder that is already configured wins over the specification's; "site\www" there
  // becomes "site/www" under appDir.
  if (specDoc != nullptr && listenerConfig.webDir.IsEmpty()) {
    BmStr web_dir;
    if (XmElem* top = specDoc->TopElem()) {
      if (XmElem* elem = top->FindChildByName(MemberNameTable().InternText("web_dir"))) {
        elem->GetValueText(&web_dir);
      }
    }
    if (!web_dir.IsEmpty()) listenerConfig.webDir = JoinPath(appDir, Slashes(web_dir));
    if (int status = AllowOwnFolder(listenerConfig.webDir)) return status;
  }
  const char* kBuiltIn[][2] = {{"/components/", "components"}, {"/platform/", "platform"}};
  for (const auto& [prefix, dir] : kBuiltIn) {
    if (int status = AddWebDirMapping(BmStr::FromText(prefix),
                                      JoinPathToBase(appDir, BmStr::FromText(dir)))) {
      return status;
    }
  }
  for (NameValuePair* pair : settings.pairs) {
    if (std::strcmp(pair->name.Text(), "WEB-DIR-MAPPING") != 0) continue;
    // 12 is the length of "/components/", so a settings line cannot map that prefix or a path
    // below it again; "/platform/" is not filtered this way.
    if (std::strncmp(pair->value.Text(), "/components/", 12) == 0) continue;
    BmStr prefix;
    BmStr dir;
    // "/img/ pics\web" splits into "/img/" and "pics\web", which becomes "pics/web" under appDir.
    SplitAtFirstBlank(pair->value, &prefix, &dir);
    dir = JoinPathToBase(appDir, Slashes(dir));
    if (int status = AddWebDirMapping(prefix, dir)) return status;
    if (!IsDirectoryPath(dir.Text())) {
      return RaiseError(StrConcatText("Directory does not exists: ", dir));
    }
  }
  noAuth = false;
  ldsNtlmAuth = IsSettingOn(settings, "LDS-NTLM-AUTH");
  // With neither key, basic is on and NTLM off; NTLM alone turns basic off. An explicit
  // LDS-BASIC-AUTH decides for itself, so both can be on.
  ldsBasicAuth = IsSettingOn(settings, "LDS-BASIC-AUTH", !ldsNtlmAuth);
  // Without a start document there is no form to take event handlers from, and set-up ends
  // successfully here.
  if (startDoc == nullptr) return 0;
  return BindEventHandlers(startDoc->Form != nullptr ? startDoc->Form->topElem : nullptr);
}
