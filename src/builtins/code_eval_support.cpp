#include "builtins/code_eval_support.h"

#include <cstring>

#include "base/bm_object.h"
#include "base/t_file.h"
#include "host/sys_access.h"
#include "script/js_active_thread.h"
#include "script/js_code_page.h"
#include "script/js_parse_script.h"
#include "util/bm_url.h"
#include "util/url_scheme_table.h"

namespace {

int ParseScriptText(const void*, const BmStr& text, JsSourcePos position, JsSyntaxNode** out) {
  return ParseScript(text, position, out);
}

int ParseCodePageWith(const void* context, const BmStr& text, JsSourcePos position,
                      JsSyntaxNode** out) {
  const auto* options = static_cast<const JsCodePageOptions*>(context);
  return ParseCodePageText(text.Text(), text.length, position, *options, out);
}

// Code read from disk keeps to the folders a restricted application may
// read, like every other file function; a URL without a file path behind
// it has nothing to check here.
int CheckCodeUrlAllowed(const BmUrl& url) {
  BmStr path;
  const int status = url.ToFilePath(&path);
  if (status == 21) return status;  // the scheme's own path rule refused it
  return status == 0 ? CheckPathAllowed(path) : 0;
}

}  // namespace

CodeParser ScriptCodeParser() { return CodeParser{&ParseScriptText, nullptr, 0}; }

CodeParser CodePageCodeParser(const JsCodePageOptions* options) {
  const uint64_t variant = 1 | uint64_t{options->aspStyle != 0} << 1 |
                           uint64_t{options->bracketStyle != 0} << 2 |
                           uint64_t{options->webbinderStyle != 0} << 3 |
                           uint64_t{options->guardOutput != 0} << 4;
  return CodeParser{&ParseCodePageWith, options, variant};
}

int LoadCodeText(const BmStr& url_text, const JsSourcePos& caller, bool decode, BmUrl* url,
                 BmStr* text) {
  if (int status = url->Parse(url_text.Text(), BmUrl::FromAtom(caller.source))) return status;
  if (int status = CheckCodeUrlAllowed(*url)) return status;
  TFile* stream = nullptr;
  if (int status = url->Load(UrlLoadOptions{}, &stream)) return status;
  const int status = stream->ReadAllToStr(text, true);
  (void)stream->Close();  // the stream was only read
  if (status != 0) return status;
  if (decode) text->DecodeUnicodeText();
  return 0;
}

bool IsObjectOfClass(BmObject* object, const char* name) {
  return object != nullptr && strcmp(object->GetClassName().Text(), name) == 0;
}

int BindCallerThread(JsEnvironment* caller, JsEnvironment* target) {
  if (caller == nullptr) return 0;
  const int status = BindActiveThread(caller, target);
  return status == 4 ? 0 : status;  // the caller has none of its own
}
