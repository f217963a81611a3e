// The application object's own script members: what plug-in programs and
// scripts ask of the server process.
#include "app/lds_client_state.h"
#include "app/xm_application.h"
#include "documents/document_hooks.h"
#include "host/system_text.h"
#include "platform/program_path.h"
#include "script/js_member_tables.h"

namespace {

JsGetterTable getters;
JsSetterTable setters;
JsMethodTable methods;

// The full path of the server's program file; "" when it cannot be had.
int GetProcessFilePath(BmObject*, BmVariant* out) {
  const std::string path = platform::GetProgramFilePath();
  out->SetString(SystemToProcessText(path.data(), path.size()));
  return 0;
}

// The remote data server this process is a client of; "" otherwise.
int GetServerHostname(BmObject*, BmVariant* out) {
  out->SetString(LdsClientMode() ? GetLdsServerAddress() : BmStr());
  return 0;
}

struct GetterRow {
  const char* name;
  JsGetterFn handler;
};

constexpr GetterRow kGetters[] = {
    {"ProcessFilePath", GetProcessFilePath},
    {"ServerHostname", GetServerHostname},
};

}  // namespace

int XmApplication::GetProperty(uint64_t atom, BmVariant* out) {
  return GetPropertyFromTable(getters, this, atom, out);
}

int XmApplication::SetProperty(uint64_t atom, const BmVariant& value) {
  return SetPropertyFromTable(setters, this, atom, value);
}

int XmApplication::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                              const JsSourcePos& position, BmVariant* result) {
  return CallMethodFromTable(methods, this, atom, args, env, position, result);
}

bool XmApplication::HasMember(uint64_t atom, bool* is_method) {
  return HasMemberInTables(getters, methods, atom, is_method);
}

void RegisterXmApplicationMembers() {
  for (const GetterRow& row : kGetters) getters.Add(row.name, row.handler);
}
