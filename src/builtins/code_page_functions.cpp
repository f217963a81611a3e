#include "builtins/code_page_functions.h"

#include <strings.h>

#include <cstring>
#include <new>

#include "base/bm_block.h"
#include "base/bm_object.h"
#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "builtins/code_eval_support.h"
#include "script/js_code_page.h"
#include "script/js_page_response.h"
#include "script/js_standard_environments.h"
#include "script/js_syntax_node.h"
#include "util/bm_url.h"
#include "util/name_value_list.h"
#include "util/option_list.h"

namespace {

int CheckCall(const JsEnvironment* env, const JsArgList* args) {
  if (env != nullptr && env->restricted != 0) return 21;
  return args->count == 0 ? 16 : 0;
}

// Pages of ".xmp" files write XML: their expression values are escaped.
bool IsXmpPath(const BmStr& path) {
  return path.length >= 4 && strcasecmp(path.Text() + path.length - 4, ".xmp") == 0;
}

bool IsOptionOn(const char* value) {
  return value != nullptr && (*value == 0 || strcmp(value, "1") == 0 || strcmp(value, "true") == 0);
}

// The second argument of EvalCodePage: option text, a strict-errors switch,
// or nothing.
int ReadPageOptionsArg(const BmVariant& arg, JsCodePageOptions* options) {
  const BmVariant value = arg.GetPrimitive();
  switch (value.kind) {
    case kKindString:
      return ParseCodePageOptions(options, value.ToStr());
    case kKindUndefined:
    case kKindNull:
      return 0;
    case kKindBool:
      options->strictErrors = value.boolean ? 1 : 0;
      return 0;
    default:
      return 12;
  }
}

// Runs the page's statements in page_env with a Response of its own that
// writes into this call's output; the output is the result. A failure ends
// the output with CR LF and its text, unless errors are strict.
int RunPage(const JsSyntaxNode* tree, JsEnvironment* page_env, JsEnvironment* caller, bool xml,
            bool strict, BmVariant* result) {
  BmBlock output;
  auto* response =
      new (std::nothrow) JsPageResponse(&output, xml ? BmStr::FromText("text/xml") : BmStr());
  if (response == nullptr) return 5;
  BmVariant value;
  value.SetObject(response);
  int status = page_env->AddVariable(MemberNameTable().InternText("Response"), value, 1);
  if (status == 0) status = BindCallerThread(caller, page_env);
  if (status == 0) status = tree->ExecStatement(page_env);
  // A Response the page kept must not write into an ended output.
  response->Detach();
  response->Release();
  if (status != 0) {
    if (strict) return status;
    const BmStr text = GetFailureText(status);
    uint64_t n = 0;
    if (output.Write("\r\n", 2, &n) != 0 || output.Write(text.Text(), text.length, &n) != 0) {
      return 5;
    }
  }
  BmStr text;
  output.DetachStr(&text);
  result->SetString(std::move(text));
  return 0;
}

// A child of the caller's environment, or a standard environment named by
// the arguments from index on.
class PageEnvironment {
 public:
  ~PageEnvironment() { delete made_; }
  int Init(JsArgList* args, uint64_t index, JsEnvironment* caller) {
    if (args->count > index) return MakeEnvironmentFromArgs(args, index, &made_);
    return child_.Init(caller);
  }
  JsEnvironment* get() { return made_ != nullptr ? made_ : &child_; }

 private:
  JsEnvironment child_;
  JsEnvironment* made_ = nullptr;
};

int ReadStrictOption(const JsArgList& args, bool* strict) {
  *strict = false;
  if (args.count < 2) return 0;
  NameValueList list;
  if (int status = ReadOptionList(*args[1], &list)) return status;
  *strict = IsOptionOn(list.GetValue("strict-errors"));
  return 0;
}

}  // namespace

TARVO_BUILTIN(EvalCodePageFunction) {
  (void)atom;
  if (int status = CheckCall(env, args)) return status;
  JsCodePageOptions options = DefaultCodePageOptions();
  if (args->count > 1) {
    if (int status = ReadPageOptionsArg(*(*args)[1], &options)) return status;
  }
  CodeTree tree;
  if (int status = ObtainCodeTree((*args)[0]->ToStr(), position.source, 0,
                                  CodePageCodeParser(&options), &tree)) {
    return status;
  }
  PageEnvironment page_env;
  if (int status = page_env.Init(args, 2, env)) return status;
  const bool xml = IsXmpPath(BmUrl::FromAtom(position.source).path);
  return RunPage(tree.get(), page_env.get(), env, xml, options.strictErrors != 0, result);
}

TARVO_BUILTIN(EvalCodePageUrlFunction) {
  (void)atom;
  if (int status = CheckCall(env, args)) return status;
  BmUrl url;
  BmStr text;
  if (int status = LoadCodeText((*args)[0]->ToStr(), position, true, &url, &text)) return status;
  JsCodePageOptions options = DefaultCodePageOptions();
  if (args->count > 1 && (*args)[1]->kind != kKindUndefined) {
    if (int status = ParseCodePageOptions(&options, (*args)[1]->ToStr())) return status;
  }
  CodeTree tree;
  if (int status = ObtainCodeTree(text, position.source, url.ToAtom(),
                                  CodePageCodeParser(&options), &tree)) {
    return status;
  }
  // The page writes through whatever Response the caller's code sees.
  if (options.callerEnv != 0) return tree.get()->ExecStatement(env);
  JsEnvironment page_env;
  if (int status = page_env.Init(env)) return status;
  return RunPage(tree.get(), &page_env, env, IsXmpPath(url.path), options.strictErrors != 0,
                 result);
}

TARVO_BUILTIN(EvalRichCodePageUrlFunction) {
  (void)atom;
  if (int status = CheckCall(env, args)) return status;
  bool strict = false;
  if (int status = ReadStrictOption(*args, &strict)) return status;
  BmUrl url;
  BmStr text;
  if (int status = LoadCodeText((*args)[0]->ToStr(), position, false, &url, &text)) return status;
  const BmStr plain = StripRtfFromCodeBlocks(text);
  JsSourcePos page_pos;
  page_pos.source = url.ToAtom();
  JsSyntaxNode* parsed = nullptr;
  const JsCodePageOptions options = DefaultCodePageOptions();
  if (int status = ParseCodePageText(plain.Text(), plain.length, page_pos, options, &parsed)) {
    return status;
  }
  CodeTree tree;
  tree.Own(parsed);
  // In the caller's own environment: the Response stays there after the
  // call, detached from the ended output.
  return RunPage(tree.get(), env, env, false, strict, result);
}

TARVO_BUILTIN(CheckCodePageSyntaxFunction) {
  (void)atom, (void)position, (void)result;
  if (int status = CheckCall(env, args)) return status;
  const BmStr text = (*args)[0]->ToStr();
  JsSyntaxNode* parsed = nullptr;
  const JsCodePageOptions options = DefaultCodePageOptions();
  if (int status = ParseCodePageText(text.Text(), text.length, JsSourcePos(), options, &parsed)) {
    return status;
  }
  JsSyntaxNode::Delete(parsed);
  return 0;
}
