/*
 * Checks the script binary object by calling its members natively and from scripts. Loads and puts
 * go through process-wide URL hooks, which the tests point at fakes; the fakes record the resolved
 * URL and hand out a scripted stream through the global gFake. Hooks and gFake must therefore be
 * set before a load and cleared before the fake they point to goes away. The remaining tests cover
 * reference counts shared with the write stream, refusals to restricted callers, and what content
 * is left after a failed load.
 */
#include "script/js_binary.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/status_code.h"
#include "base/t_file.h"
#include "script/js_environment.h"
#include "script/js_func_object.h"
#include "script/js_standard_environments.h"
#include "script/script_harness.h"
#include "script/script_value_util.h"
#include "script/url_stream_hooks.h"
#include "util/bm_url.h"

namespace {

// A stream that announces `announced` bytes (or no size) and delivers
// `content` in pieces of at most `chunk` bytes, then fails with `tail`.
class ScriptedStream : public TFile {
 public:
  std::string content;
  bool size_known = true;
  // Independent of content.size(), so a test can announce 10 bytes and deliver 4.
  uint64_t announced = 0;
  // Small on purpose, so that a load has to loop: 8 bytes arrive as 3, 3 and 2.
  uint64_t chunk = 3;
  // The status of the read after the last byte; another value than kStatusEndOfData plays a stream
  // that breaks off.
  int tail = kStatusEndOfData;
  uint64_t offset = 0;

  int GetStreamSize(uint64_t* size) override {
    // An unknown size is a status, not a size of 0, because 0 stands for a stream announced as
    // empty.
    if (!size_known) return kStatusNotSupported;
    *size = announced;
    return 0;
  }
  int ReadRaw(void* buffer, uint64_t n, uint64_t* count) override {
    *count = 0;
    // The tail comes only on a read that starts at the end. The read that delivers the last bytes
    // still returns 0, so bytes and failure never arrive together.
    if (offset >= content.size()) return tail;
    // With "hello" and a chunk of 3, the first read takes min(n, 3, 5) and the second at most the
    // 2 bytes left.
    uint64_t take = std::min({n, chunk, content.size() - offset});
    memcpy(buffer, content.data() + offset, take);
    offset += take;
    *count = take;
    return 0;
  }
  int Write(const void*, uint64_t, uint64_t* count) override {
    *count = 0;
    return kStatusNotSupported;
  }
};

// What the fake URL hooks saw and serve.
struct UrlFake {
  std::string loaded;
  std::string put_url;
  std::string put_bytes;
  // Owned by the fake until a load takes it.
  ScriptedStream* next = nullptr;  // handed out by the next load
  // When not 0, the load fails with it before any stream is handed out.
  int load_status = 0;
};
// The hooks are plain functions without a context argument, so they reach the current fake through
// this pointer. It must be set whenever they are installed.
UrlFake* gFake = nullptr;

int FakeLoad(const BmUrl& url, TFile** out) {
  // Recorded before the status check, so that even a refused load shows which URL was asked for.
  gFake->loaded = TextOf(url.ToText());
  if (gFake->load_status != 0) return gFake->load_status;
  *out = gFake->next;
  // The stream now belongs to the caller. Clearing the pointer keeps TearDown from releasing it a
  // second time.
  gFake->next = nullptr;
  return 0;
}

int FakePut(const BmUrl& url, TFile* stream, uint8_t, uint8_t) {
  gFake->put_url = TextOf(url.ToText());
  BmStr bytes;
  // Drains the stream during the call and keeps a copy, so nothing here refers to it afterwards.
  if (int status = stream->ReadAllToStr(&bytes, false)) return status;
  gFake->put_bytes = TextOf(bytes);
  return 0;
}

// gtest builds a new fixture for each test, so every test starts with an empty binary and an
// unused fake.
class JsBinaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RegisterBinaryClass(), 0);
    gFake = &fake_;
    GetUrlStreamHooks() = {&FakeLoad, &FakePut};
    BmUrl script;
    ASSERT_EQ(script.Parse("file:///srv/app/pages/main.js", BmUrl::Empty()), 0);
    position_.source = script.ToAtom();
  }
  void TearDown() override {
    // The hooks outlive the fixture, so they are emptied before fake_ is destroyed.
    GetUrlStreamHooks() = {};
    gFake = nullptr;
    // A stream that no load took still has its creator's reference.
    if (fake_.next != nullptr) fake_.next->Release();
  }

  // Runs a method the way a script call does, by name and with an argument list. Without an env
  // the call is not treated as restricted; position_ supplies the calling script's URL.
  int Call(BmObject* object, const char* method, std::vector<BmVariant> args, BmVariant* result,
           JsEnvironment* env = nullptr) {
    VariantArray list;
    for (const BmVariant& arg : args) EXPECT_EQ(AppendVariantCopy(&list, arg), 0);
    int status = object->CallMethod(AtomOf(method), &list, env, position_, result);
    // The list holds its own copies, so it is freed whatever the status was, and the caller's args
    // stay usable.
    FreeVariantArray(&list);
    return status;
  }
  std::string Str(BmObject* object) {
    BmVariant text;
    EXPECT_EQ(Call(object, "GetStr", {}, &text), 0);
    return TextOf(text.text);
  }
  int64_t Size(BmObject* object) {
    BmVariant size;
    EXPECT_EQ(object->GetProperty(AtomOf("Size"), &size), 0);
    return size.integer;
  }

  UrlFake fake_;
  JsSourcePos position_;
  Owned<JsBinary> binary_{JsBinary::New()};
};

TEST_F(JsBinaryTest, TextInAndOut) {
  EXPECT_EQ(Size(binary_.get()), 0);
  EXPECT_EQ(Str(binary_.get()), "");
  BmVariant r;
  ASSERT_EQ(Call(binary_.get(), "AssignStr", {StrValue("abc")}, &r), 0);
  ASSERT_EQ(Call(binary_.get(), "AppendStr", {StrValue("de")}, &r), 0);
  EXPECT_EQ(Str(binary_.get()), "abcde");
  EXPECT_EQ(Size(binary_.get()), 5);

  // AssignStr keeps zero bytes; AppendStr stops at the first one.
  BmVariant with_zero;
  // Makes the variant a text first, so that AssignBytes has a text to fill; the explicit length 3
  // carries the zero byte along.
  with_zero.SetString(BmStr());
  ASSERT_EQ(with_zero.text.AssignBytes("x\0y", 3), 0);
  ASSERT_EQ(Call(binary_.get(), "AssignStr", {with_zero}, &r), 0);
  ASSERT_EQ(Call(binary_.get(), "AppendStr", {with_zero}, &r), 0);
  // Three bytes come from AssignStr and one from AppendStr, which stops after "x". The length 4 is
  // needed because a std::string made from the bare literal would end at the zero.
  EXPECT_EQ(Str(binary_.get()), std::string("x\0yx", 4));
  // Numbers are taken as their text.
  ASSERT_EQ(Call(binary_.get(), "AssignStr", {IntValue(42)}, &r), 0);
  EXPECT_EQ(Str(binary_.get()), "42");
}

TEST_F(JsBinaryTest, BinarySourcesAndRefusedArguments) {
  Owned<JsBinary> other(JsBinary::New());
  BmVariant r;
  ASSERT_EQ(Call(other.get(), "AssignStr", {StrValue("xyz")}, &r), 0);
  ASSERT_EQ(Call(binary_.get(), "AssignStr", {StrValue("ab")}, &r), 0);
  ASSERT_EQ(Call(binary_.get(), "AppendBinary", {ObjectValue(other.get())}, &r), 0);
  EXPECT_EQ(Str(binary_.get()), "abxyz");
  ASSERT_EQ(Call(binary_.get(), "AssignBinary", {ObjectValue(other.get())}, &r), 0);
  EXPECT_EQ(Str(binary_.get()), "xyz");

  // Not a binary: 3, nothing changed.
  Owned<JsObject> plain(JsObject::New());
  // The plain object matters most here: being an object is not enough to be taken as a binary.
  for (const BmVariant& bad : {IntValue(5), StrValue("x"), ObjectValue(plain.get())}) {
    EXPECT_EQ(Call(binary_.get(), "AppendBinary", {bad}, &r), 3);
    EXPECT_EQ(Call(binary_.get(), "AssignBinary", {bad}, &r), 3);
  }
  EXPECT_EQ(Str(binary_.get()), "xyz");

  // Itself: appending doubles the content, assigning empties it.
  ASSERT_EQ(Call(binary_.get(), "AppendBinary", {ObjectValue(binary_.get())}, &r), 0);
  EXPECT_EQ(Str(binary_.get()), "xyzxyz");
  ASSERT_EQ(Call(binary_.get(), "AssignBinary", {ObjectValue(binary_.get())}, &r), 0);
  EXPECT_EQ(Size(binary_.get()), 0);
}

// The binary starts with one reference and the stream adds one to the same count, so either side
// may let go first.
TEST_F(JsBinaryTest, WriteStreamAppendsAndKeepsItsBinaryAlive) {
  JsBinary* binary = JsBinary::New();
  BmVariant r;
  ASSERT_EQ(Call(binary, "AssignStr", {StrValue("ab")}, &r), 0);
  BmVariant stream;
  ASSERT_EQ(binary->GetProperty(AtomOf("WriteStream"), &stream), 0);
  ASSERT_EQ(stream.kind, kKindObject);
  EXPECT_TRUE(stream.object->IsStream());
  EXPECT_EQ(binary->RefCount(), 2);  // the stream's reference is the binary's
  auto* file = static_cast<TFile*>(stream.object);
  uint64_t count = 0;
  ASSERT_EQ(file->Write("cd", 2, &count), 0);
  EXPECT_EQ(Str(binary), "abcd");

  // Released by its creator first, the binary lives on with the stream.
  binary->Release();
  ASSERT_EQ(file->Write("e", 1, &count), 0);
  // The raw pointer is still valid only because the stream holds a reference. After the Close
  // below neither pointer may be used.
  EXPECT_EQ(binary->block.size, 5u);
  ASSERT_EQ(file->Close(), 0);  // the last reference: frees the binary
}

TEST_F(JsBinaryTest, EveryMemberRefusesARestrictedCaller) {
  JsEnvironment safe;
  ASSERT_EQ(safe.Init(nullptr), 0);
  safe.restricted = 1;
  Owned<JsBinary> other(JsBinary::New());
  // The arguments are ones the method would accept, so status 21 can only come from the
  // restriction.
  struct Case {
    const char* method;
    std::vector<BmVariant> args;
  };
  const Case cases[] = {
      {"AssignBinary", {ObjectValue(other.get())}},
      {"AssignStr", {StrValue("a")}},
      {"AppendBinary", {ObjectValue(other.get())}},
      {"AppendStr", {StrValue("a")}},
      {"GetStr", {}},
      {"LoadFromUrl", {StrValue("a.bin")}},
      {"PutToUrl", {StrValue("a.bin")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    BmVariant r;
    EXPECT_EQ(Call(binary_.get(), c.method, c.args, &r, &safe), 21);
    EXPECT_EQ(Call(binary_.get(), c.method, {}, &r, &safe), 21);  // before the count check
    // GetStr takes no arguments, so an empty list is no wrong count for it. For the others the
    // same call without a restricted env gives 16, which shows that 21 above was decided earlier.
    if (!c.args.empty()) {
      EXPECT_EQ(Call(binary_.get(), c.method, {}, &r), 16);
    }
  }
  // The refused LoadFromUrl and PutToUrl did not get as far as the hooks.
  EXPECT_EQ(fake_.loaded, "");
  EXPECT_EQ(fake_.put_url, "");

  // The function Binary: only in the Global environment, refused to a
  // restricted caller.
  JsVariable* function = GlobalEnvironment().FindVariable(AtomOf("Binary"));
  ASSERT_NE(function, nullptr);
  ASSERT_TRUE(function->IsFuncObject());
  // Takes the native function out of the variable to call it with a chosen env, without running a
  // script.
  auto* callback = static_cast<JsFuncObject*>(function->value.object)->target.native;
  BmVariant made;
  EXPECT_EQ(callback(AtomOf("Binary"), nullptr, &safe, position_, &made), 21);
  ASSERT_EQ(callback(AtomOf("Binary"), nullptr, nullptr, position_, &made), 0);
  HeldValue held;
  held.value = made;
  EXPECT_TRUE(made.object->IsClass("JsBinary"));
  EXPECT_EQ(SafeEnvironment().FindVariable(AtomOf("Binary")), nullptr);
}

TEST_F(JsBinaryTest, LoadFromUrlResolvesAgainstTheCallingScript) {
  auto* stream = new ScriptedStream();
  stream->content = "hello";
  stream->announced = 5;
  fake_.next = stream;
  BmVariant r;
  // "../data/x.bin" drops main.js, climbs out of pages and ends in /srv/app/data.
  ASSERT_EQ(Call(binary_.get(), "LoadFromUrl", {StrValue("../data/x.bin")}, &r), 0);
  EXPECT_EQ(fake_.loaded, "file:///srv/app/data/x.bin");
  EXPECT_EQ(Str(binary_.get()), "hello");

  ASSERT_EQ(Call(binary_.get(), "PutToUrl", {StrValue("copy.bin")}, &r), 0);
  EXPECT_EQ(fake_.put_url, "file:///srv/app/pages/copy.bin");
  EXPECT_EQ(fake_.put_bytes, "hello");
}

TEST_F(JsBinaryTest, LoadFromUrlKeepsExactlyTheBytesThatCame) {
  struct Case {
    const char* name;
    std::string content;
    bool size_known;
    // Compared with the content it sets the case: 10 announced and 4 delivered must leave 4 bytes,
    // not 10. A stream that ends early succeeds if at least one byte came, and gives
    // kStatusEndOfData if none did.
    uint64_t announced;
    int tail;
    int status;
    std::string bytes;
  };
  const Case cases[] = {
      {"whole", "abcdefgh", true, 8, kStatusEndOfData, 0, "abcdefgh"},
      {"short stream trimmed", "abcd", true, 10, kStatusEndOfData, 0, "abcd"},
      {"no byte at all", "", true, 4, kStatusEndOfData, kStatusEndOfData, ""},
      {"failure keeps what came", "abcd", true, 10, kStatusDiskFull, kStatusDiskFull, "abcd"},
      {"size unknown", "abcdefg", false, 0, kStatusEndOfData, 0, "abcdefg"},
      {"empty known", "", true, 0, kStatusEndOfData, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BmVariant r;
    // Old content makes leftovers visible: once a stream has opened, "old" must be gone even if
    // the load then fails.
    ASSERT_EQ(Call(binary_.get(), "AssignStr", {StrValue("old")}, &r), 0);
    auto* stream = new ScriptedStream();
    stream->content = c.content;
    stream->size_known = c.size_known;
    stream->announced = c.announced;
    stream->tail = c.tail;
    fake_.next = stream;
    EXPECT_EQ(Call(binary_.get(), "LoadFromUrl", {StrValue("x")}, &r), c.status);
    EXPECT_EQ(fake_.next, nullptr);  // handed out, and closed by the load
    // Checks the stored size itself, which would still be 10 if a buffer sized from the
    // announcement were not trimmed.
    EXPECT_EQ(binary_->block.size, c.bytes.size());
    EXPECT_EQ(Str(binary_.get()), c.bytes);
  }

  // A load that cannot open leaves the binary as it was.
  BmVariant r;
  ASSERT_EQ(Call(binary_.get(), "AssignStr", {StrValue("old")}, &r), 0);
  fake_.load_status = kStatusFileNotFound;
  EXPECT_EQ(Call(binary_.get(), "LoadFromUrl", {StrValue("x")}, &r), kStatusFileNotFound);
  EXPECT_EQ(Str(binary_.get()), "old");
}

TEST_F(JsBinaryTest, WithoutASchemeRegistryTheLoadFailsByName) {
  // Undoes the hooks that SetUp installed. The load then reports 8 with a message, while the put
  // gives a plain 3.
  GetUrlStreamHooks() = {};
  BmVariant r;
  ASSERT_EQ(Call(binary_.get(), "AssignStr", {StrValue("old")}, &r), 0);
  EXPECT_EQ(Call(binary_.get(), "LoadFromUrl", {StrValue("x")}, &r), 8);
  EXPECT_EQ(LastMessage(), "Unknown url scheme: file");
  EXPECT_EQ(Str(binary_.get()), "old");
  EXPECT_EQ(Call(binary_.get(), "PutToUrl", {StrValue("x")}, &r), 3);
}

TEST_F(JsBinaryTest, PropertiesAndClass) {
  EXPECT_EQ(binary_->GetClassName().Text(), std::string("JsBinary"));
  EXPECT_TRUE(binary_->IsBinary());
  BmVariant r;
  // An unknown property, a write to the read-only Size and an unknown method all answer 15.
  EXPECT_EQ(binary_->GetProperty(AtomOf("Length"), &r), 15);
  EXPECT_EQ(binary_->SetProperty(AtomOf("Size"), IntValue(3)), 15);
  EXPECT_EQ(Call(binary_.get(), "Clear", {}, &r), 15);
}

}  // namespace

namespace {

// Uses no fixture, so it installs and clears the hooks itself. The second argument of Run is the
// script's URL, against which 'data/in.bin' resolves; "abc", "de" and "xyz" then add up to 8
// bytes.
TEST(JsBinaryScriptTest, ScriptsLoadRelativeToTheirOwnUrl) {
  ASSERT_EQ(InitScriptEnvironments(), 0);
  UrlFake fake;
  auto* stream = new ScriptedStream();
  stream->content = "abc";
  stream->announced = 3;
  fake.next = stream;
  gFake = &fake;
  GetUrlStreamHooks() = {&FakeLoad, &FakePut};
  ScriptHarness harness;
  EXPECT_EQ(harness.Run("var b = Binary(); b.LoadFromUrl('data/in.bin');\n"
                        "b.AppendStr('de'); var c = Binary(); c.AssignStr('xyz');\n"
                        "b.AppendBinary(c); return b.GetStr() + ' ' + b.Size;",
                        "file:///srv/app/pages/main.js"),
            "=> abcdexyz 8\n");
  EXPECT_EQ(fake.loaded, "file:///srv/app/pages/data/in.bin");
  std::string failure = harness.Run("Binary().AppendBinary(5);");
  EXPECT_NE(failure.find("!! status 3"), std::string::npos) << failure;
  GetUrlStreamHooks() = {};
  // The fake is a local of this test, so the global must not keep pointing at it.
  gFake = nullptr;
  ScriptHarness safe(true);
  EXPECT_NE(safe.Run("return Binary();").find("!! status"), std::string::npos);
}

}  // namespace

namespace {

// A binary that native code hands to a restricted script refuses every
// member, the getters included; the same binary answers a Global script.
TEST(JsBinaryScriptTest, RestrictedScriptsReachNoMemberOfAGivenBinary) {
  ASSERT_EQ(InitScriptEnvironments(), 0);
  JsBinary* binary = JsBinary::New();
  binary->block.AssignStr(BmStr::FromText("abc"));
  BmVariant value;
  value.SetObject(binary);
  ScriptHarness safe(true);
  ASSERT_EQ(safe.env.AddVariable(MemberNameTable().InternText("given"), value, 0), 0);
  // The scripts try a getter, the stream getter, a write through it, a bare name inside with, and
  // a method, since each could reach the binary by a different path.
  for (const char* script : {"return given.Size;", "return given.WriteStream;",
                             "var s = given.WriteStream; s.Write('x');", "with (given) { return Size; }",
                             "return given.GetStr();"}) {
    SCOPED_TRACE(script);
    // rfind with position 0 matches only at the start, so the status must be the first thing
    // printed.
    EXPECT_EQ(safe.Run(script).rfind("!! status 21\n", 0), 0u);
  }
  ScriptHarness global;
  ASSERT_EQ(global.env.AddVariable(MemberNameTable().InternText("given"), value, 0), 0);
  // The same value answers here, so the refusals above depend on the calling environment and not
  // on the binary.
  EXPECT_EQ(global.Run("return given.Size;"), "=> 3\n");
  binary->Release();
}

}  // namespace
