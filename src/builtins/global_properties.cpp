#include "builtins/global_properties.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

#include "base/local_time.h"
#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "host/app_charset_name.h"
#include "script/js_global_object.h"
#include "script/js_object.h"
#include "util/locale_date.h"

namespace {

// Made at registration and kept for the process: one object that every
// reader shares, members changed by a script included.
JsObject* g_system_info = nullptr;

void AddMember(JsObject* object, const char* name, BmVariant value) {
  object->AddProperty(MemberNameTable().InternText(name), value);
}

BmVariant Integer(int64_t value) {
  BmVariant v;
  v.SetInteger(value);
  return v;
}

BmVariant Bool(bool value) {
  BmVariant v;
  v.SetBool(value);
  return v;
}

// The kernel's release as major * 100 + minor ("6.1.0-18" gives 601); 0
// when it cannot be read.
int64_t CombVersion() {
  utsname name;
  if (uname(&name) != 0) return 0;
  char* end = nullptr;
  long major = strtol(name.release, &end, 10);
  long minor = *end == '.' ? strtol(end + 1, nullptr, 10) : 0;
  return major * 100 + minor;
}

// The host name before its first ".", upper case, at most 15 bytes (the
// length of the short names other systems know this computer by); empty
// when it cannot be read.
BmVariant ComputerName() {
  char host[256] = {};
  BmVariant v;
  if (gethostname(host, sizeof host - 1) != 0) host[0] = 0;
  size_t length = 0;
  while (length < 15 && host[length] != 0 && host[length] != '.') {
    host[length] = static_cast<char>(toupper(static_cast<unsigned char>(host[length])));
    ++length;
  }
  host[length] = 0;
  v.SetText(host);
  return v;
}

int MakeSystemInfo() {
  if (g_system_info != nullptr) return 0;
  JsObject* info = JsObject::New();
  if (info == nullptr) return 5;
  AddMember(info, "CombVersion", Integer(CombVersion()));
  AddMember(info, "IsX64", Bool(true));
  AddMember(info, "IsX32UnderX64", Bool(false));
  AddMember(info, "IsWebClient", Bool(false));
  AddMember(info, "IsThinClient", Bool(false));
  AddMember(info, "IsMobilePhone", Bool(false));
  AddMember(info, "ClientMajorVersion", Integer(1));
  AddMember(info, "IsV1CompatibilityMode", Integer(0));
  AddMember(info, "ComputerName", ComputerName());
  g_system_info = info;
  return 0;
}

int CurDate(BmObject*, BmVariant* out) {
  out->SetDate(GetCurDate());
  return 0;
}

int CurDateMilliseconds(BmObject*, BmVariant* out) {
  int milliseconds = 0;
  (void)GetCurDate(&milliseconds);  // only the milliseconds of this reading count
  out->SetInteger(milliseconds);
  return 0;
}

int System(BmObject*, BmVariant* out) {
  g_system_info->AddRef();
  out->SetObject(g_system_info);
  return 0;
}

int SystemLocaleInfo(BmObject*, BmVariant* out) {
  JsObject* info = JsObject::New();
  if (info == nullptr) return 5;
  AddMember(info, "FirstDayOfWeek", Integer(GetLocaleFirstDayOfWeek()));
  out->SetObject(info);
  return 0;
}

int AppCharset(BmObject*, BmVariant* out) {
  out->SetString(GetAppCharsetName());
  return 0;
}

// The local-storage and authentication-library slots are never filled.
int EmptySlot(BmObject*, BmVariant*) {
  (void)GetThreadError(3);
  return 3;
}

int UiBuilder(BmObject*, BmVariant* out) {
  if (auto* ui_builder = GetBuiltinPropertyHooks().ui_builder) return ui_builder(out);
  (void)GetThreadError(3);
  return 3;
}

int Tapi(BmObject*, BmVariant*) { return RaiseError("Available only on Windows platform"); }

struct Property {
  const char* name;
  GlobalPropertyGetter getter;
  bool safe;
};

constexpr Property kProperties[] = {
    {"CurDate", &CurDate, true},
    {"CurDateMilliseconds", &CurDateMilliseconds, true},
    {"System", &System, false},
    {"SystemLocaleInfo", &SystemLocaleInfo, false},
    {"AppCharset", &AppCharset, false},
    {"AppLocalStorage", &EmptySlot, false},
    {"SysAuthLib", &EmptySlot, false},
    {"UiBuilder", &UiBuilder, false},
    {"TAPI", &Tapi, false},
};

}  // namespace

BuiltinPropertyHooks& GetBuiltinPropertyHooks() {
  static BuiltinPropertyHooks hooks;
  return hooks;
}

int RegisterGlobalProperties() {
  if (int status = MakeSystemInfo()) return status;
  for (const Property& property : kProperties) {
    if (int status = SetGlobalProperty(property.name, property.getter, property.safe)) {
      return status;
    }
  }
  return 0;
}
