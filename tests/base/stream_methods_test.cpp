/*
 * Calls stream methods by name, through the same CallMethod entry that takes a script context, and
 * checks the status, the result and any raised message. Call turns the name into an atom with
 * MemberNameTable and hands it to the stream together with arguments that Args builds in the
 * fixture's single list; the answer lands in result_. The members have to be registered before the
 * first call. The tests tell the statuses apart: 16 for missing arguments, 15 for a method the
 * class does not have, 8 for a raised error and 21 for a restricted context.
 */
#include "base/stream_methods.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <string>

#include "base/bm_block.h"
#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/script_hooks.h"
#include "base/t_read_buf_file.h"
#include "base/t_win_file.h"
#include "support/test_streams.h"

namespace {

// A byte object that writes itself to a stream.
class BinaryObject : public BmObject {
 public:
  // WriteBinary accepts this class because of these two overrides; a plain BmObject, which lacks
  // them, is refused further down.
  bool IsBinary() override { return true; }
  int WriteBinaryTo(TFile* stream) override {
    uint64_t count = 0;
    return stream->Write("bin", 3, &count);
  }
};

class StreamMethodsTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. The second call adds the block's own methods,
  // such as DetachStr, to those of streams in general.
  static void SetUpTestSuite() {
    RegisterStreamMembers();
    RegisterBmBlockMembers();
  }
  // The hook is global, so it is cleared here, where a failed assertion cannot skip it; otherwise
  // it would stay set for later tests.
  void TearDown() override {
    FreeVariantArray(&args_);
    GetScriptHooks().is_restricted_context = nullptr;
  }

  // Each call frees the previous list and returns the same pointer, so only the latest argument
  // list can be used.
  VariantArray* Args(std::initializer_list<BmVariant> values) {
    FreeVariantArray(&args_);
    for (const BmVariant& v : values) EXPECT_EQ(AppendVariantCopy(&args_, v), 0);
    return &args_;
  }
  int Call(TFile* stream, const char* name, VariantArray* args = nullptr,
           JsEnvironment* context = nullptr) {
    // Cleared first so that a result left by an earlier call cannot pass for this one's.
    result_.SetUndefined();
    return stream->CallMethod(MemberNameTable().InternText(name), args, context, JsSourcePos(),
                              &result_);
  }
  std::string ResultText() const { return std::string(result_.text.Text(), result_.text.length); }

  VariantArray args_;
  BmVariant result_;
};

BmVariant Int(int64_t v) {
  BmVariant value;
  value.SetInteger(v);
  return value;
}

BmVariant Text(const char* t) {
  BmVariant value;
  value.SetText(t);
  return value;
}

BmVariant Object(BmObject* o) {
  BmVariant value;
  value.SetObject(o);
  return value;
}

// The line end is removed, and a last line without one still counts. After that the status stays 0
// and undefined marks the end; a source failing with 19 looks just the same to the caller.
TEST_F(StreamMethodsTest, ReadLineGivesUndefinedAtTheEnd) {
  PieceSource source({"one\r\ntwo"});
  ASSERT_EQ(Call(&source, "ReadLine"), 0);
  EXPECT_EQ(result_.kind, kKindString);
  EXPECT_EQ(ResultText(), "one");
  ASSERT_EQ(Call(&source, "ReadLine"), 0);
  EXPECT_EQ(ResultText(), "two");
  ASSERT_EQ(Call(&source, "ReadLine"), 0);
  EXPECT_EQ(result_.kind, kKindUndefined);
  PieceSource failing({}, 19);
  ASSERT_EQ(Call(&failing, "ReadLine"), 0);
  EXPECT_EQ(result_.kind, kKindUndefined);
}

TEST_F(StreamMethodsTest, ReadRangeToStrAndReadAllToStr) {
  TReadBufFile memory("0123456789", 10);
  TReadBufFile* stream = &memory;
  // A memory reader cannot seek; a stream that can is a file.
  EXPECT_EQ(Call(stream, "ReadRangeToStr", Args({Int(0), Int(5)})), 3);
  EXPECT_EQ(Call(stream, "ReadRangeToStr", Args({Int(0)})), 16);
  EXPECT_EQ(Call(stream, "ReadRangeToStr", Args({Text("0"), Int(5)})), 3);
  // The refused calls above consumed nothing, so all ten digits are still there.
  ASSERT_EQ(Call(stream, "ReadAllToStr"), 0);
  EXPECT_EQ(ResultText(), "0123456789");

  // An anonymous in-memory file gives a real, seekable descriptor without touching the disk.
  auto* file = new TWinFile(memfd_create("range", 0));
  uint64_t count = 0;
  ASSERT_EQ(file->Write("abc", 3, &count), 0);
  // Asking for 5 bytes of a 3-byte file fails with 7 and does not return a shorter string.
  EXPECT_EQ(Call(file, "ReadRangeToStr", Args({Int(0), Int(5)})), 7);
  BmVariant real;
  // 1.9 becomes offset 1, and two bytes from there are "bc".
  real.SetReal(1.9);  // truncated
  ASSERT_EQ(Call(file, "ReadRangeToStr", Args({real, Int(2)})), 0);
  EXPECT_EQ(ResultText(), "bc");
  // An empty range at the very end of the file is valid and gives an empty string, not undefined.
  ASSERT_EQ(Call(file, "ReadRangeToStr", Args({Int(3), Int(0)})), 0);
  EXPECT_EQ(result_.kind, kKindString);
  EXPECT_EQ(Call(file, "ReadRangeToStr", Args({Int(0), Text("x")})), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Value is not integer");
  ASSERT_EQ(file->Close(), 0);
}

TEST_F(StreamMethodsTest, WriteStrAndWriteBinary) {
  BmBlock block;
  ASSERT_EQ(Call(&block, "WriteStr", Args({Text("ab")})), 0);
  ASSERT_EQ(Call(&block, "WriteStr", Args({Int(42)})), 0);
  EXPECT_EQ(Call(&block, "WriteStr"), 16);

  auto* binary = new BinaryObject();
  ASSERT_EQ(Call(&block, "WriteBinary", Args({Object(binary)})), 0);
  // The argument list takes no reference of its own to the object, so the test may release it only
  // after the call has returned.
  binary->Release();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block.data), block.size), "ab42bin");

  EXPECT_EQ(Call(&block, "WriteBinary", Args({Text("x")})), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Value is not an object");
  auto* plain = new BmObject();
  EXPECT_EQ(Call(&block, "WriteBinary", Args({Object(plain)})), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Argument is not a binary object");
  plain->Release();

  RecordingSink full;
  // The sink fails at the first write; the 6 is both returned to the caller and kept in the
  // stream's status.
  full.fail_after = 0;
  EXPECT_EQ(Call(&full, "WriteStr", Args({Text("x")})), 6);
  EXPECT_EQ(full.status, 6);
}

TEST_F(StreamMethodsTest, PrepareWriteSpaceAndFlushOutput) {
  BmBlock block;
  ASSERT_EQ(Call(&block, "PrepareWriteSpace", Args({Int(100)})), 0);
  EXPECT_EQ(block.capacity, 100u);
  EXPECT_EQ(Call(&block, "PrepareWriteSpace", Args({Text("many")})), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Invalid argument #1");
  RecordingSink sink;
  ASSERT_EQ(Call(&sink, "FlushOutput"), 0);
  EXPECT_EQ(sink.flushes, 1);
}

TEST_F(StreamMethodsTest, RestrictedContextIsRefused) {
  // Stands in for the script engine (src/script), which sets the real hook in the program.
  GetScriptHooks().is_restricted_context = [](JsEnvironment*) { return true; };
  int scope = 0;
  // The hook above ignores its argument, so any non-null address will do as a context; it must
  // never be dereferenced.
  auto* context = reinterpret_cast<JsEnvironment*>(&scope);
  BmBlock block;
  for (const char* name : {"ReadRangeToStr", "ReadAllToStr", "ReadLine", "WriteStr", "WriteBinary",
                           "PrepareWriteSpace", "FlushOutput"}) {
    SCOPED_TRACE(name);
    // Every method gets the same two integers, although some take none and WriteBinary needs an
    // object. Getting 21 each time shows that the context is checked before the arguments.
    EXPECT_EQ(Call(&block, name, Args({Int(0), Int(1)}), context), 21);
  }
  EXPECT_EQ(block.size, 0u);
  // The block's own method has no such check.
  EXPECT_EQ(Call(&block, "DetachStr", nullptr, context), 0);
}

TEST_F(StreamMethodsTest, MembersAndBlockMethods) {
  PieceSource source({});
  bool is_method = false;
  EXPECT_TRUE(source.HasMember(MemberNameTable().InternText("WriteStr"), &is_method));
  EXPECT_TRUE(is_method);
  // DetachStr belongs to blocks alone: another stream neither lists it nor accepts the call.
  EXPECT_FALSE(source.HasMember(MemberNameTable().InternText("DetachStr"), &is_method));
  EXPECT_EQ(Call(&source, "DetachStr"), 15);
  EXPECT_TRUE(source.IsStream());

  BmBlock block;
  ASSERT_EQ(Call(&block, "WriteStr", Args({Text("bytes")})), 0);
  ASSERT_EQ(Call(&block, "DetachStr"), 0);
  EXPECT_EQ(ResultText(), "bytes");
  // The first detach emptied the block, so the second gives an empty string, still of string kind.
  ASSERT_EQ(Call(&block, "DetachStr"), 0);
  EXPECT_EQ(result_.kind, kKindString);
  EXPECT_EQ(ResultText(), "");
  EXPECT_EQ(Call(&block, "NoSuchMethod"), 15);
}

}  // namespace
