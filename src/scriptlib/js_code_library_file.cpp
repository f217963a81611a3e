// Reading a code-library script file (".js", ".bs") into a library:
// variables, functions, classes and META instructions.
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "base/name_atom_table.h"
#include "base/t_file.h"
#include "base/thread_error.h"
#include "script/js_parser.h"
#include "script/js_standard_environments.h"
#include "script/js_syntax_node.h"
#include "scriptlib/js_code_library.h"
#include "util/name_value_list.h"
#include "util/url_scheme_table.h"

namespace {

// Used both ways: ParseScriptFile sets it for a malformed namespace header, and
// ApplyMetaInstruction recognises a malformed header line by it.
constexpr int kFileSyntaxError = 13;

int RaiseText(const std::string& message) { return RaiseError(message.c_str()); }

// The position text is appended directly, so callers end their message with a line break to put it
// on a line of its own.
int RaiseAt(const std::string& message, const JsSyntaxNode& node) {
  BmStr position = node.GetPositionText();
  return RaiseText(message + std::string(position.Text(), position.length));
}

// Matches case-sensitively. On a match, rest receives what follows the prefix: "CLASS:Order" with
// "CLASS:" gives "Order". Without a match rest is left alone, and it may be null when only the
// test matters.
bool StartsWith(const BmStr& text, const char* prefix, BmStr* rest) {
  const uint64_t n = strlen(prefix);
  if (text.length < n || memcmp(text.Text(), prefix, n) != 0) return false;
  if (rest != nullptr) (void)rest->AssignBytes(text.Text() + n, text.length - n);
  return true;
}

// A flag is set by the first META entry of its name (any case) whose value
// is empty, "1" or "true".
uint8_t MetaFlag(const NameValueList& meta, const char* name) {
  const NameValuePair* pair = meta.Find(name);
  if (pair == nullptr) return 0;
  const char* value = pair->value.Text();
  // The value is compared exactly, so "TRUE" or "yes" leaves the flag off.
  return (pair->value.IsEmpty() || strcmp(value, "1") == 0 || strcmp(value, "true") == 0) ? 1 : 0;
}

// An instruction is a plain string literal standing as a statement, such as "META:NAMESPACE:app",
// which has no effect when the file is run as ordinary script.
bool IsMetaStatement(const JsSyntaxNode& node) {
  return node.kind == kNodeLiteral && node.value.kind == kKindString &&
         StartsWith(node.value.text, "META:", nullptr);
}

template <typename T>
void TakeArray(TArray<T>* target, TArray<T>* source) {
  // Swapping instead of copying leaves each array with one owner: the tree gets the target's
  // former content and frees that when it is deleted.
  std::swap(target->data, source->data);
  std::swap(target->count, source->count);
}

}  // namespace

int JsCodeLibrary::LoadScriptFile(const BmUrl& url) {
  // Through the URL's scheme, so a module may name its sources by any URL
  // the application can load (an "x-app" URL as well as a "file" one).
  TFile* stream = nullptr;
  if (int status = url.Load(UrlLoadOptions{}, &stream)) return status;
  BmStr text;
  const int read_status = stream->ReadAllToStr(&text, false);
  (void)stream->Close();  // the stream is only read
  if (read_status != 0) return read_status;
  text.DecodeUnicodeText();
  JsSourcePos position;
  // Ties the parsed code to its URL. ReloadMethodIfChanged turns a method's source atom back into
  // a URL and looks for the matching file entry.
  position.source = url.ToAtom();
  JsSyntaxNode* tree = nullptr;
  if (int status = ParseScriptFile(text, position, &tree)) return status;
  int status = AddDeclarations(tree);
  // The tree goes away on success and on failure alike, so anything a declaration keeps must have
  // been moved out of it or given its own reference by now.
  JsSyntaxNode::Delete(tree);
  return status;
}

// Accepts two forms: a plain program, or one block written as namespace app { ... }, which sets
// namespaceAtom to app and returns the block's content as the tree.
int JsCodeLibrary::ParseScriptFile(const BmStr& text, JsSourcePos position, JsSyntaxNode** out) {
  JsParser parser;
  parser.pos = position;
  int status = parser.SetText(text);
  if (status == 0) status = parser.NextToken();
  // Tested on the first token only; the word arrives as an ordinary identifier, so it is compared
  // by its text.
  const bool namespace_form = status == 0 && parser.tokenKind == kTokenIdentifier &&
                              strcmp(parser.name.Text(), "namespace") == 0;
  if (status == 0 && !namespace_form) status = parser.ParseProgram(out);
  if (status == 0 && namespace_form) {
    status = parser.NextToken();
    if (status == 0 && parser.tokenKind != kTokenIdentifier) status = kFileSyntaxError;
    if (status == 0) {
      // Interned before the next token is read, since that may overwrite parser.name.
      namespaceAtom = MemberNameTable().InternText(parser.name.Text());
      status = parser.NextToken();
    }
    if (status == 0 && !(parser.tokenKind == kTokenPunctuation && parser.punct == '{')) {
      status = kFileSyntaxError;
    }
    JsSyntaxNode* block = nullptr;
    if (status == 0) status = parser.ParseBlock(&block);
    // The block must be the whole file. Anything after its closing brace is refused, and the block
    // already parsed is freed here because *out has not been set.
    if (status == 0 && parser.tokenKind != kTokenEnd) {
      JsSyntaxNode::Delete(block);
      status = RaiseError("Declarations outside main namespace are not suppported");
    }
    if (status == 0) *out = block;
  }
  if (status == 0) return 0;
  BmStr message = StrConcat(BmStr::FromText("Script syntax error.\n"),
                            FormatSourcePosition(parser.pos.source, parser.pos.line));
  // A bare syntax error has no further cause to show. Other failures, including the one raised
  // above for text after the namespace, are kept as the inner error.
  if (status == kFileSyntaxError) return RaiseError(message);
  return RaiseErrorWithInner(message.Text(), status);
}

// Walks the top-level statements in order. A file with a single declaration may arrive as that
// node itself, without a list around it, and is then added with no META entries.
int JsCodeLibrary::AddDeclarations(JsSyntaxNode* tree) {
  NameValueList meta;
  switch (tree->kind) {
    case kNodeVar:
      return AddVariable(tree);
    case kNodeFunction:
      return AddFunction(tree, meta);
    case kNodeClass:
      return AddClass(tree);
    case kNodeStatementList:
      break;
    default:
      return RaiseError("Inavalid code library structure");
  }
  for (JsSyntaxNode* statement : tree->items) {
    int status = 0;
    switch (statement->kind) {
      case kNodeVar:
        status = AddVariable(statement);
        // Collected entries apply to the next declaration only. They are cleared after variables
        // and classes too, although those ignore them, so a flag written before a variable does
        // not reach a function further down.
        meta.Clear();
        break;
      case kNodeFunction:
        status = AddFunction(statement, meta);
        meta.Clear();
        break;
      case kNodeClass:
        status = AddClass(statement);
        meta.Clear();
        break;
      default:
        if (!IsMetaStatement(*statement)) {
          return RaiseAt("Code library may contain only function or variable declarations\n",
                         *statement);
        }
        BmStr instruction;
        (void)StartsWith(statement->value.text, "META:", &instruction);
        status = ApplyMetaInstruction(instruction, &meta);
        break;
    }
    if (status != 0) return status;
  }
  return 0;
}

// Handles each name of a statement in turn: var a = 1, b; adds a and sets it to 1, then adds b and
// leaves its value as created.
int JsCodeLibrary::AddVariable(const JsSyntaxNode* statement) {
  if (classFileClass != 0) return RaiseError("Variable cannot be declared in a class source file");
  for (const JsVarDecl* declared : statement->declarations) {
    const uint64_t name = declared->name;
    JsCodeLibraryVariable* variable = nullptr;
    {
      std::unique_lock<std::shared_mutex> write(Lock());
      std::string clash;
      if (int status = AddVariableUnlocked(name, &variable, &clash)) return status;
      if (!clash.empty()) {
        // The lock is dropped before the error text is built and raised, which needs nothing from
        // the lists.
        write.unlock();
        return RaiseAt(clash + "\n", *statement);
      }
    }
    if (declared->init == nullptr) continue;
    // The initialiser sees the Global environment only, not the library.
    JsEnvironment env;
    if (int status = env.Init(&GlobalEnvironment())) return status;
    BmVariant value;
    // Runs script code, so no lock may be held here. The variable is already listed at this point
    // and has its initial value until the result is stored.
    if (int status = declared->init->EvalExpression(&env, &value)) return status;
    BmVariant previous;
    {
      std::unique_lock<std::shared_mutex> write(Lock());
      previous = std::move(variable->value);
      variable->value = std::move(value);
    }
    ReleaseValueObject(previous);
  }
  return 0;
}

int JsCodeLibrary::AddFunction(JsSyntaxNode* statement, const NameValueList& meta) {
  const uint64_t name = statement->funcName;
  auto* method = new (std::nothrow) JsMethodDeclaration();
  if (method == nullptr) return 5;
  method->name = name;
  method->allowCallFromClient = MetaFlag(meta, "ALLOW-CALL-FROM-CLIENT");
  method->allowInRestrictedZone = MetaFlag(meta, "ALLOW-IN-RESTRICTED-ZONE");
  method->criticalSection = MetaFlag(meta, "CRITICAL-SECTION");
  method->allowAnonymousAccess = MetaFlag(meta, "ALLOW-ANONYMOUS-ACCESS");
  method->apiMethod = MetaFlag(meta, "API-METHOD");
  // Functions of a class source file become methods of a class, and these two flags are refused
  // for them.
  if (classFileClass != 0 && (method->allowCallFromClient || method->allowAnonymousAccess)) {
    method->Release();
    return RaiseError("Invalid META for a class source file");
  }
  std::unique_lock<std::shared_mutex> write(Lock());
  std::string clash;
  if (FindFunctionUnlocked(name) != nullptr) {
    clash = "'" + AtomString(name) + "()' already declared\n";
  } else if (FindVariableUnlocked(name) != nullptr || FindClassNamedUnlocked(name) != nullptr) {
    clash = "Name '" + AtomString(name) + "' is already used\n";
  }
  // Listed before anything is taken from the statement. If this fails, the tree still owns its
  // parts and releasing the method is all the cleanup needed. An empty clash then means the append
  // itself failed.
  if (!clash.empty() || functions.Append(method) != 0) {
    write.unlock();
    method->Release();
    return clash.empty() ? 5 : RaiseAt(clash, *statement);
  }
  // The declaration takes the parameters, result type and body over from
  // the tree, which is freed after loading.
  TakeArray(&method->params, &statement->params);
  method->resultType.type = statement->resultType.type;
  method->resultType.isArray = statement->resultType.isArray;
  method->resultType.className = statement->resultType.className;
  TakeArray(&method->resultType.classPath, &statement->resultType.classPath);
  method->body = statement->body;
  // Cleared so that deleting the tree does not free the body the method now owns.
  statement->body = nullptr;
  return 0;
}

int JsCodeLibrary::AddClass(const JsSyntaxNode* statement) {
  if (classFileClass != 0) return RaiseError("Class cannot be declared in a class source file");
  auto* declaration = static_cast<JsClassDeclaration*>(statement->expr.classDecl);
  if (int status = CheckNewClassName(declaration->name, statement->pos)) return status;
  std::unique_lock<std::shared_mutex> write(Lock());
  if (int status = classes.Append(declaration)) return status;
  // The declaration came with the syntax tree, which is deleted after loading; the list needs a
  // reference of its own.
  declaration->AddRef();
  return 0;
}

// Classes, functions and variables share one set of names. Returns 0 when the name is free;
// otherwise the message depends on which list has it, and the error is raised after the lock is
// released.
int JsCodeLibrary::CheckNewClassName(uint64_t atom, const JsSourcePos& position) {
  std::string clash;
  {
    std::shared_lock<std::shared_mutex> read(Lock());
    if (FindClassNamedUnlocked(atom) != nullptr) {
      clash = "Class '" + AtomString(atom) + "()' already declared\n";
    } else if (FindFunctionUnlocked(atom) != nullptr) {
      clash = "'" + AtomString(atom) + "()' already declared\n";
    } else if (FindVariableUnlocked(atom) != nullptr) {
      clash = "Name '" + AtomString(atom) + "' is already used\n";
    }
  }
  if (clash.empty()) return 0;
  BmStr where = FormatSourcePosition(position.source, position.line);
  return RaiseText(clash + std::string(where.Text(), where.length));
}

// NAMESPACE, API-BASE-PATH and CLASS describe the whole file and are stored in the library. Any
// other text is read as header lines into meta for the next declaration.
int JsCodeLibrary::ApplyMetaInstruction(const BmStr& instruction, NameValueList* meta) {
  BmStr rest;
  if (StartsWith(instruction, "NAMESPACE:", &rest)) {
    namespaceAtom = MemberNameTable().InternText(rest.Text());
    return 0;
  }
  if (StartsWith(instruction, "API-BASE-PATH:", &rest)) {
    if (!apiBasePath.IsEmpty()) return RaiseError("Duplicate API-BASE-PATH instruction");
    apiBasePath = rest;
    return 0;
  }
  if (StartsWith(instruction, "CLASS:", &rest)) {
    if (classFileClass != 0) {
      return RaiseError("Multiple class names are not allowed in a single source file");
    }
    {
      std::shared_lock<std::shared_mutex> read(Lock());
      // Must come first, because setting classFileClass changes what is accepted: variables,
      // classes and some function flags declared earlier would have escaped those checks.
      if (variables.count + functions.count + classes.count > 0) {
        return RaiseError("META:CLASS cannot be preceded by other declarations");
      }
    }
    TArray<uint64_t> path;
    if (!rest.IsEmpty()) {
      if (int status = ParseAtomPath(rest, &path)) return status;
    }
    uint64_t class_atom = 0;
    // "CLASS:Order" names a class and leaves the namespace alone; "CLASS:app.Order" also sets the
    // namespace to app, or must agree with one already set. An empty path or one of three parts
    // leaves class_atom at 0 and is refused below.
    if (path.count == 1) {
      class_atom = path[0];
    } else if (path.count == 2) {
      if (namespaceAtom != 0 && namespaceAtom != path[0]) {
        path.Free();
        return RaiseError("Class name conflicts with namespace");
      }
      namespaceAtom = path[0];
      class_atom = path[1];
    }
    path.Free();
    if (class_atom == 0) return RaiseError("Invalid class name");
    // From now on AddVariable and AddClass refuse their statements, and Absorb will treat this
    // library as an extension of the named class.
    classFileClass = class_atom;
    return 0;
  }
  // Header lines; a malformed line is skipped without an error.
  std::string_view lines(instruction.Text(), instruction.length);
  for (;;) {
    uint64_t bad_line = 0;
    int status = meta->ReadHeaderText(lines, false, true, &bad_line);
    if (status == 5) return status;
    if (status != kFileSyntaxError) return 0;
    // bad_line counts from zero within the remaining text, so one more line than its value is
    // dropped. With 1, two lines go and reading resumes at the third. Each round removes at least
    // one line or returns, so the loop ends.
    for (uint64_t skipped = 0; skipped <= bad_line; ++skipped) {
      const size_t end = lines.find('\n');
      if (end == std::string_view::npos) return 0;
      lines.remove_prefix(end + 1);
    }
  }
}
