// AppClient: the script class "ApplicationClient", through which scripts
// of one server call code-library methods of another instance of the
// server over that instance's client API: synchronously, asynchronously
// (followed by a RemoteTask) or by finding a background task it runs.
//
// The client opens no connection of its own: each call is one HTTP request
// made on the calling script's thread, and its connection data are copied
// into every RemoteTask it creates. The class takes no lock: its settings
// are written and read by the script that holds it. Its properties can
// only be written; reading one answers 15. A restricted script gets 21
// from every member, however it came by the client.
#pragma once

#include "base/bm_object.h"
#include "base/bm_variant.h"
#include "cluster/remote_server_call.h"
#include "script/js_member_tables.h"

class JsObject;
class RemoteTask;

class AppClient : public BmObject {
 public:
  RemoteServer server;  // empty host, plain HTTP, no login at creation

  static JsSetterTable setters;
  static JsMethodTable methods;

  // One reference; null when memory runs out.
  static AppClient* New();

  // "CallMethod": the remote method's result value into *result.
  // positional and named are the call's arguments (either may be null);
  // 13 for a reply of another shape; the SOAP client's failures pass.
  [[nodiscard]] int CallMethod(const BmStr& library, const BmStr& method,
                               const VariantArray* positional, JsObject* named, BmVariant* result);
  // "CallMethodAsync": a running RemoteTask of the remote task (one
  // reference in *out), its polling started.
  [[nodiscard]] int CallMethodAsync(const BmStr& library, const BmStr& method,
                                    const VariantArray* positional, JsObject* named,
                                    RemoteTask** out);
  // "GetBackgroundTasksByName": a RemoteTask of the first task listed (the
  // server lists running ones first) with its state read from the reply,
  // polling when it runs; *out null when none matches.
  [[nodiscard]] int GetBackgroundTasksByName(const BmStr& library, const BmStr& method,
                                             RemoteTask** out);

  BmStr GetClassName() const override { return BmStr::FromText("AppClient"); }
  int GetProperty(uint64_t atom, BmVariant* out) override;
  int SetProperty(uint64_t atom, const BmVariant& value) override;
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos& position,
                 BmVariant* result) override;
  bool HasMember(uint64_t atom, bool* is_method) override;

 protected:
  ~AppClient() override = default;

 private:
  // Begins operation, writes the method call and posts it; the two
  // calling methods differ only in the operation and how the reply is read.
  [[nodiscard]] int PostMethodCall(const char* operation, const BmStr& library, const BmStr& method,
                                   const VariantArray* positional, JsObject* named,
                                   bool stop_at_response, SoapClientCall* call);
};

// The arguments of the calling methods: library and method as text, then
// an optional third one, a script array (positional: its elements, lent
// copies that the caller frees with FreeVariantArray) or a script object
// (*named, borrowed); positional stays empty and *named null without it.
// 16 with fewer than two arguments; a third of another kind raises
// "3rd argument must be javascript array or javascript object".
[[nodiscard]] int ConvertRemoteMethodArgs(JsArgList* args, BmStr* library, BmStr* method,
                                          VariantArray* positional, JsObject** named);

// Fills the member tables once and binds "ApplicationClient" in the Global
// environment. 0 or 5.
[[nodiscard]] int RegisterAppClientClass();
