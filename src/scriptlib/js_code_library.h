// JsCodeLibrary: an application's own script classes, library functions and
// library variables under one namespace, loaded from one or more source
// files.
//
// A library is a script object: reading a member gives a variable's value
// or a reference to a class, writing one sets a variable, calling one runs a
// library function with typed parameters (js_declared_call.h).
//
// Threads: request threads read and call into a registered library while
// registrations from scripts and reloads before calls change it. Every list
// is read under the library's shared lock and changed under its exclusive
// one; a reload builds the new function list aside and swaps it in at once,
// so a lookup never sees a half-changed list and a failed reload keeps the
// old functions. (A class name read again by the same thread is answered
// without the lock: classes are only appended, and adding a variable or
// ending a library makes every thread look again.) A function found by a lookup carries a reference for its
// call, so a function replaced meanwhile stays alive until the call ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <shared_mutex>
#include <string>

#include "base/bm_object.h"
#include "base/bm_str.h"
#include "base/date_time.h"
#include "base/t_array.h"
#include "script/js_class_declaration.h"
#include "util/bm_url.h"

class JsSyntaxNode;
class NameValueList;
class XmTagReader;

// One source file of a library.
struct JsCodeLibraryFile {
  BmUrl url;
  uint8_t timeKnown = 0;  // the file existed at load time and its time was read
  DateTime modified;      // modification time at the last load
  uint8_t classFile = 0;  // a class source file: it extends a class's methods
};

// One library variable; an object value holds one reference.
struct JsCodeLibraryVariable {
  uint64_t name = 0;
  JsPropertyDeclaration* declaration = nullptr;  // one reference
  BmVariant value;
};

class JsCodeLibrary : public BmObject {
 public:
  uint64_t namespaceAtom = 0;                // 0 for the root library and files without one
  uint8_t serverOnly = 0;                    // hidden from the desktop client
  BmStr apiBasePath;                         // routes web requests to the library
  uint64_t classFileClass = 0;               // set on the temporary library of a class source file
  TArray<JsCodeLibraryFile*> sourceFiles;    // owned
  TArray<JsCodeLibraryVariable*> variables;  // owned, declaration order
  TArray<JsMethodDeclaration*> functions;    // one reference each
  TArray<JsClassDeclaration*> classes;       // one reference each

  // A new empty library with one reference; null when memory runs out.
  static JsCodeLibrary* New();

  // Appends an entry for url and loads it; the entry stays when loading
  // fails.
  [[nodiscard]] int AddSourceFile(const BmUrl& url);
  // Records the file's modification time, then reads it by its suffix:
  // ".js" and ".bs" as script files, ".xmi" through the interface-file
  // loader; anything else raises "Invalid library file type: <path>".
  [[nodiscard]] int LoadSourceFile(JsCodeLibraryFile* file);
  // The first entry whose URL equals url, or null.
  JsCodeLibraryFile* FindSourceFile(const BmUrl& url);

  // The class a dotted path names within this library (namespace.Class,
  // Class, Class.Member, Variable.Member: members give their inline
  // class), or null. Borrowed: the library keeps its classes.
  JsClassDeclaration* FindClass(const TArray<uint64_t>& path);
  // A class path written in this library's own declarations, or null.
  JsClassDeclaration* ResolveClassName(const TArray<uint64_t>& path);
  // Whether the library lists this very declaration.
  bool HoldsClass(const JsClassDeclaration* declaration);

  // Merges a freshly loaded single-file library into this one. All or
  // nothing: a clash is found before anything is merged.
  [[nodiscard]] int Absorb(JsCodeLibrary* other);

  // The library function of that name with one reference, or null.
  JsMethodDeclaration* FindFunctionRef(uint64_t atom);
  // Reloads the method's file when it was rewritten since it was loaded
  // and replaces that file's functions. *out receives the method to call
  // with one reference: the given one when nothing changed, else the new
  // function of the same name (null and 15 when the file no longer has
  // it). On failure *out is null and the old functions stay.
  [[nodiscard]] int ReloadMethodIfChanged(JsMethodDeclaration* method, JsMethodDeclaration** out);

  // For the class-file reload: when url is a class source file of this
  // library rewritten since it was loaded, loads it into a new temporary
  // library (*loaded, one reference); otherwise *loaded stays null.
  [[nodiscard]] int LoadClassFileIfChanged(const BmUrl& url, JsCodeLibrary** loaded);
  // Records the modification time of a reloaded file on its entry.
  void RecordReload(const BmUrl& url, const JsCodeLibrary& loaded);

  // --- Reading a script file into this (temporary) library.
  [[nodiscard]] int LoadScriptFile(const BmUrl& url);
  [[nodiscard]] int ParseScriptFile(const BmStr& text, JsSourcePos position, JsSyntaxNode** out);
  [[nodiscard]] int AddDeclarations(JsSyntaxNode* tree);
  [[nodiscard]] int AddVariable(const JsSyntaxNode* statement);
  [[nodiscard]] int AddFunction(JsSyntaxNode* statement, const NameValueList& meta);
  [[nodiscard]] int AddClass(const JsSyntaxNode* statement);
  [[nodiscard]] int ApplyMetaInstruction(const BmStr& instruction, NameValueList* meta);
  [[nodiscard]] int CheckNewClassName(uint64_t atom, const JsSourcePos& position);

  // --- Reading an interface file (".xmi") into this (temporary) library
  // (js_code_library_interface.cpp). Each reader consumes its element with
  // its end tag and leaves the reader on the next token. Any failure is
  // reported as "Unable to load interface <url>", with "  (error in line
  // <n>)" when the reader stopped before the end, and the cause inside.
  [[nodiscard]] int LoadInterfaceFile(const BmUrl& url);
  [[nodiscard]] int ReadInterface(XmTagReader* reader, const BmUrl& url);
  [[nodiscard]] int ReadInterfaceNamespace(XmTagReader* reader);
  [[nodiscard]] int ReadInterfaceClass(XmTagReader* reader, bool is_struct);
  // nesting counts the inline structures around the members; a file
  // deeper than kMaxInlineStructNesting is refused as malformed.
  [[nodiscard]] int ReadClassMembers(XmTagReader* reader, JsClassDeclaration* declaration,
                                     uint32_t nesting);
  [[nodiscard]] int ReadClassMember(XmTagReader* reader, JsClassDeclaration* declaration,
                                    uint32_t nesting);
  [[nodiscard]] int ReadInterfaceVariable(XmTagReader* reader);
  [[nodiscard]] int ReadMemberType(XmTagReader* reader, JsPropertyDeclaration* property,
                                   const JsClassDeclaration* enclosing, uint32_t nesting);
  [[nodiscard]] int CreateVariableValue(JsCodeLibraryVariable* variable);
  static constexpr uint32_t kMaxInlineStructNesting = 64;

  // --- Script interface.
  BmStr GetClassName() const override;
  int GetProperty(uint64_t atom, BmVariant* out) override;
  int SetProperty(uint64_t atom, const BmVariant& value) override;
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos& position,
                 BmVariant* result) override;
  bool HasMember(uint64_t atom, bool* is_method) override;

  std::shared_mutex& Lock() const { return lock_; }

 protected:
  ~JsCodeLibrary() override;

 private:
  friend class JsCodeCollection;
  mutable std::shared_mutex lock_;

  // Unlocked helpers; the caller holds the lock.
  JsCodeLibraryVariable* FindVariableUnlocked(uint64_t atom) const;
  JsMethodDeclaration* FindFunctionUnlocked(uint64_t atom) const;
  JsClassDeclaration* FindClassNamedUnlocked(uint64_t atom) const;
  JsCodeLibraryFile* FindSourceFileUnlocked(const BmUrl& url) const;
  // A new variable named atom with an empty declaration, appended to
  // variables; when the name is already a variable, function or class,
  // nothing is added and clash tells which. 0, or 5.
  [[nodiscard]] int AddVariableUnlocked(uint64_t atom, JsCodeLibraryVariable** added,
                                        std::string* clash);
  [[nodiscard]] int AbsorbClassFile(JsCodeLibrary* other);
};

// "REFRESH-SHARED-DOCS": reload changed library files before a call. Off
// unless set; the settings reader sets it at start-up.
void SetRefreshSharedDocs(bool on);
namespace code_library_detail {
extern std::atomic<bool> gRefreshSharedDocs;
}  // namespace code_library_detail
// Inline: every class-method call asks.
inline bool RefreshSharedDocs() {
  return code_library_detail::gRefreshSharedDocs.load(std::memory_order_relaxed);
}

// Reads an interface file (".xmi") into a library. RegisterScriptLibrary
// installs JsCodeLibrary::LoadInterfaceFile; while unset such files are
// refused as an invalid library file type.
using JsInterfaceFileLoaderFn = int (*)(JsCodeLibrary* library, const BmUrl& url);
void SetInterfaceFileLoader(JsInterfaceFileLoaderFn loader);

// The text of a name atom of the member-name table.
BmStr AtomText(uint64_t atom);
// The same as a standard string, up to a zero byte.
inline std::string AtomString(uint64_t atom) { return std::string(AtomText(atom).Text()); }
