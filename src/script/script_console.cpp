/*
 * Runs script text for the console shell. Each way in parses its text into a tree, makes a Global
 * environment for that one run and then runs the tree in it. InstallScriptConsoleHooks hands
 * EvalScriptInGlobal and CallScriptFunctionWithText to the host, and RegisterConsoleFunctions
 * binds ShellEval for scripts to call. The first two drop the script's value and return its
 * status, while ShellEval prints the value or the error text and reports success.
 */
#include "script/script_console.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "base/name_atom_table.h"
#include "base/plain_file.h"
#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "host/console_shell.h"
#include "script/global_code_bindings.h"
#include "script/js_parse_script.h"
#include "script/js_standard_environments.h"
#include "script/js_syntax_node.h"
#include "script/script_write_sink.h"

namespace {

using TreePtr = std::unique_ptr<JsSyntaxNode>;
using EnvPtr = std::unique_ptr<JsEnvironment>;

int MakeGlobalEnvironment(EnvPtr* env) {
  JsEnvironment* made = nullptr;
  if (int status = MakeEnvironmentFromArgs(nullptr, 0, &made)) return status;
  env->reset(made);
  return 0;
}

// What a ShellEval script writes: print(value) lines and Response.Write
// text, straight to standard output.
class ConsoleSink : public ScriptWriteSink {
 protected:
  void Put(const BmStr& text, bool line_feed) override {
    fwrite(text.Text(), 1, text.length, stdout);
    if (line_feed) fputc('\n', stdout);
    fflush(stdout);
  }
};

// Runs the text or file and writes its value; the failure's text.
int RunShellText(const BmStr& argument) {
  BmStr source = argument;
  JsSourcePos position;
  struct stat info;
  // Only an existing regular file is read as a file; a directory or an unknown path is parsed as
  // script text.
  if (argument.length > 0 && stat(argument.Text(), &info) == 0 && S_ISREG(info.st_mode)) {
    if (int status = ReadPlainFile(argument.Text(), &source)) return status;
    std::string url = "file://" + std::string(argument.Text());
    position.source = UrlNameTable().InternText(url.c_str());
  }
  JsSyntaxNode* parsed = nullptr;
  if (int status = ParseScript(source, position, &parsed)) return status;
  // From here on the tree is freed on each early return.
  TreePtr tree(parsed);
  EnvPtr env;
  if (int status = MakeGlobalEnvironment(&env)) return status;
  auto* sink = new (std::nothrow) ConsoleSink();
  if (sink == nullptr) return 5;
  int status = env->scopeObjects.Append(sink);
  BmVariant value;
  if (status == 0) status = tree->Run(env.get(), &value);
  if (status == 0 && value.kind != kKindUndefined) {
    BmStr text = value.ToStr();
    printf("=> %s\n", text.Text());
    fflush(stdout);
  }
  // Value, environment and sink go in this order: the environment still lists the sink in
  // scopeObjects, so the sink's reference is given up last.
  ReleaseValueObject(value);
  env.reset();
  sink->Release();
  return status;
}

int ShellEval(uint64_t, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant* result) {
  if (args == nullptr || args->count < 1) return 16;
  // Only a missing argument fails the call; a script that fails to read, parse or run has its
  // error text printed, and the result is still undefined.
  if (int status = RunShellText((*args)[0]->ToStr())) {
    BmStr text = GetFailureText(status);
    printf("%s\n", text.Text());  // shown; the shell goes on
    fflush(stdout);
  }
  result->SetUndefined();
  return 0;
}

}  // namespace

int EvalScriptInGlobal(const char* text) {
  JsSyntaxNode* parsed = nullptr;
  if (int status = ParseScript(BmStr::FromText(text), JsSourcePos(), &parsed)) return status;
  TreePtr tree(parsed);
  EnvPtr env;
  if (int status = MakeGlobalEnvironment(&env)) return status;
  return tree->RunDiscardResult(env.get());
}

int CallScriptFunctionWithText(const char* name, const char* argument) {
  JsSyntaxNode* parsed = nullptr;
  if (int status = ParseScript(BmStr::FromText(name), JsSourcePos(), &parsed)) return status;
  TreePtr tree(parsed);
  // The text must parse to a path that ends in a plain name, such as "a.b"; a path that already
  // ends in a call is refused.
  if (tree->kind != kNodePath || tree->path[tree->path.count - 1]->elemKind != kPathName) {
    return RaiseError(StrConcatText("Not a function name: ", BmStr::FromText(name)));
  }
  // The call is made on the parsed name, with the argument as a literal
  // node: its text is a value, never script.
  auto* literal = new (std::nothrow) JsSyntaxNode(kNodeLiteral, JsSourcePos());
  if (literal == nullptr) return 5;
  literal->value.SetText(argument);
  JsPathElem* last = tree->path[tree->path.count - 1];
  // After a successful Append the literal belongs to the tree; after a failed one it must be
  // deleted here.
  if (int status = last->args.Append(literal)) {
    delete literal;
    return status;
  }
  // Turns the parsed name into a call of it.
  last->elemKind = kPathCall;
  EnvPtr env;
  if (int status = MakeGlobalEnvironment(&env)) return status;
  return tree->RunDiscardResult(env.get());
}

int RegisterConsoleFunctions() {
  // The console's own command runs the operator's file or text; restricted
  // code may not.
  return BindGlobalFunction("ShellEval", CodeAccessClass::kUnrestricted, &ShellEval);
}

void InstallScriptConsoleHooks() {
  ConsoleHooks& hooks = GetConsoleHooks();
  hooks.eval_console_expr = &EvalScriptInGlobal;
  hooks.call_script_function = &CallScriptFunctionWithText;
}
