// JsBinary: the script class Binary, a byte buffer filled from text, from
// other binary-like objects or from a URL and written back to a URL.
//
// The bytes live in `block`, a memory stream embedded in the object. The
// getter WriteStream hands that stream out; the stream's references are
// the binary's own (AddRef and Release go to the binary), so a stream kept
// by a script keeps its binary alive and never outlives its bytes.
//
// Any class can act as a binary source through BmObject's IsBinary and
// WriteBinaryTo; AssignBinary and AppendBinary accept all of them.
//
// Every script method answers 21 to a restricted caller before anything
// else. No lock: one thread at a time.
#pragma once

#include <cstdint>

#include "base/bm_block.h"
#include "base/bm_object.h"
#include "script/js_member_tables.h"

class BmUrl;
class JsBinary;

// The embedded block: its reference count is the binary's.
class JsBinaryBlock : public BmBlock {
 public:
  explicit JsBinaryBlock(JsBinary* owner) : owner_(owner) { UseOwnersCount(); }

 protected:
  BmObject* CountOwner() override;

 private:
  JsBinary* owner_;
};

class JsBinary : public BmObject {
 public:
  JsBinaryBlock block{this};

  static JsGetterTable getters;
  static JsMethodTable methods;

  // A new empty binary with one reference; null when memory runs out.
  static JsBinary* New();

  BmStr GetClassName() const override;
  int GetProperty(uint64_t atom, BmVariant* out) override;
  int SetProperty(uint64_t atom, const BmVariant& value) override;
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos& position,
                 BmVariant* result) override;
  bool HasMember(uint64_t atom, bool* is_method) override;
  bool IsBinary() override;
  // One Write of every byte; its status.
  int WriteBinaryTo(TFile* stream) override;

  // Frees the bytes (size and capacity 0).
  void Clear();
  // Replaces the bytes by the content of the stream at url; see the .cpp
  // for the rules. The binary is unchanged when the stream cannot be
  // opened.
  [[nodiscard]] int LoadFromUrl(const BmUrl& url);

 protected:
  ~JsBinary() override = default;
};

// Fills the member tables and binds the function Binary in the Global
// environment (not in the Safe one). Start-up; calling it again
// changes nothing. 0 or 5.
[[nodiscard]] int RegisterBinaryClass();
