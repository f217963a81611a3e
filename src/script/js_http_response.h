// JsHttpResponse: the script object of one completed HTTP exchange, a
// read-only view of its status, headers and body with one method that
// stores the body at a URL.
//
// The HTTP request function fills the fields before a script sees the
// object; afterwards nothing changes them. Header and BinaryBody build a
// new object on every read (nothing is cached). The object belongs to the
// script that made the request: no lock.
#pragma once

#include <cstdint>

#include "base/bm_block.h"
#include "base/bm_object.h"
#include "script/js_member_tables.h"
#include "util/bm_http_client.h"
#include "util/name_value_list.h"

class JsHttpResponse : public BmObject {
 public:
  BmHttpClientRecord client;  // status code, reason phrase, Content-Type, URL
  NameValueList headers;  // the response's header lines in received order
  BmBlock body;           // the body bytes; never handed out

  static JsGetterTable getters;
  static JsMethodTable methods;

  // A new empty response with one reference; null when memory runs out.
  static JsHttpResponse* New();

  int GetProperty(uint64_t atom, BmVariant* out) override;
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos& position,
                 BmVariant* result) override;
  bool HasMember(uint64_t atom, bool* is_method) override;

 protected:
  ~JsHttpResponse() override = default;
};

// Fills the getter table (RespCode, StatusDescription, Url, ContentType,
// Header, Body, BinaryBody) and the method table (SaveToFile). Start-up,
// once; calling it again changes nothing.
void RegisterHttpResponseMembers();
