// Loading the library, thread set-up, its end, text conversions, UNID texts
// and statuses as errors, against the fake library.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "base/thread_error.h"
#include "host/bm_thread.h"
#include "notes_fixture.h"
#include "support/alloc_fault.h"
#include "support/log_capture.h"

namespace {

using NotesApiTest = NotesTest;

// The character set is chosen anew at each load from the process code page: under the fixture's
// 65001 the library is asked for 171, under 1251 for 0xFFFF. The code page therefore has to change
// between the end of one load and the start of the next.
TEST_F(NotesApiTest, LoadsOnceAndAgainAfterTheEnd) {
  ASSERT_EQ(LoadNotesApi(BmStr()), 0);
  EXPECT_EQ(fakenotes::Get().charset_asked, 171);
  const BmStr elsewhere = BmStr::FromText("/elsewhere");
  {
    // The recorder covers only the repeated call. An empty list of sizes means that a load on a
    // thread already set up allocates nothing, not even for a path made from the new folder.
    ScopedAllocFault recorder(0, false);
    ASSERT_EQ(LoadNotesApi(elsewhere), 0);  // the folder counts no more
    EXPECT_TRUE(ScopedAllocFault::sizes().empty());
  }
  EXPECT_EQ(Count("NotesInitExtended"), 1);
  EndNotesApi();
  EndNotesApi();  // nothing loaded: no second end
  EXPECT_EQ(Count("NotesTerm"), 1);
  EXPECT_EQ(Count("NLS_unload_charset"), 1);
  SetProcessCodePage(1251);
  ASSERT_EQ(LoadNotesApi(BmStr()), 0);
  EXPECT_EQ(Count("NotesInitExtended"), 2);
  EXPECT_EQ(fakenotes::Get().charset_asked, 0xFFFF);
}

TEST_F(NotesApiTest, LacksAnyEntryPoint) {
  for (const char* name : kNotesEntryPointNames) {
    SCOPED_TRACE(name);
    fakenotes::Register(name);
    EXPECT_EQ(LoadNotesApi(BmStr()), 3);
    EXPECT_FALSE(IsNotesApiLoaded());
    // rfind with start 0 can match at position 0 only, so this is a prefix test. Whatever follows
    // the quoted entry point name may change freely.
    EXPECT_EQ(
        TextOf(GetFailureText(3))
            .rfind("The Notes library nnotes.dll has no entry point \"" + std::string(name) + "\"",
                   0),
        0u)
        << TextOf(GetFailureText(3));
  }
  // Entry points are looked up before the library is initialised, so none of the failed rounds
  // reached NotesInitExtended and none owes a NotesTerm.
  EXPECT_EQ(Count("NotesInitExtended"), 0);
  fakenotes::Register();
  EXPECT_EQ(LoadNotesApi(BmStr()), 0);
}

TEST_F(NotesApiTest, FailedInitialisationIsLoggedAndTriedAgain) {
  ScopedLogCapture logs;
  fakenotes::Get().init_status = 421;
  // The library's own status goes to the log as a decimal number, while the caller gets 3. The
  // failed load must leave nothing marked as loaded, or the second call would not initialise
  // again.
  EXPECT_EQ(LoadNotesApi(BmStr()), 3);
  EXPECT_EQ(logs.TextsOf("mail_trans"), std::vector<std::string>{"421"});
  fakenotes::Get().init_status = 0;
  EXPECT_EQ(LoadNotesApi(BmStr()), 0);
  EXPECT_EQ(Count("NotesInitExtended"), 2);
}

// A failure after the library initialised ends it again: the next call
// loads anew from the start.
TEST_F(NotesApiTest, FailedCharacterSetEndsTheLibrary) {
  fakenotes::Get().charset_status = 0x0104;
  EXPECT_EQ(LoadNotesApi(BmStr::FromText("/opt/lotus")), 3);
  EXPECT_FALSE(IsNotesApiLoaded());
  EXPECT_EQ(Count("NotesInitExtended"), 1);
  // The character set is loaded after NotesInitExtended has succeeded, so this failure has to be
  // balanced by NotesTerm. The count stays at 1 after the good load below, which only ends in
  // TearDown.
  EXPECT_EQ(Count("NotesTerm"), 1);
  EXPECT_NE(TextOf(GetFailureText(3)).find("/opt/lotus/nnotes.dll"), std::string::npos)
      << TextOf(GetFailureText(3));
  fakenotes::Get().charset_status = 0;
  EXPECT_EQ(LoadNotesApi(BmStr()), 0);
  EXPECT_EQ(Count("NotesInitExtended"), 2);
  EXPECT_EQ(Count("NotesTerm"), 1);
}

TEST_F(NotesApiTest, MissingLibraryNamesItsPath) {
  // With no fake registered the load falls back on the folder it was given, and a missing library
  // answers 20, apart from the 3 of a library that is found but cannot be used.
  fakenotes::Unregister();
  EXPECT_EQ(LoadNotesApi(BmStr::FromText("/no/such/lotus")), 20);
  BmErrorInfo* error = CurrentErrorFor(20);
  ASSERT_NE(error, nullptr);
  EXPECT_NE(TextOf(GetFailureText(20)).find("/no/such/lotus/nnotes.dll"), std::string::npos);
}

TEST_F(NotesApiTest, ConcurrentFirstCallsLoadOnce) {
  std::atomic<int> failures{0};
  auto call = [&] { failures += LoadNotesApi(BmStr()) != 0; };
  std::thread a(call), b(call);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(Count("NotesInitExtended"), 1);
  // The thread that initialises the library needs no NotesInitThread; the one that finds it loaded
  // does. Two racing threads thus make one call, and thread c adds exactly one more despite its
  // two loads.
  EXPECT_EQ(Count("NotesInitThread"), 1);
  std::thread c([] {
    EXPECT_EQ(LoadNotesApi(BmStr()), 0);
    EXPECT_EQ(LoadNotesApi(BmStr()), 0);  // marked: once per thread
  });
  c.join();
  EXPECT_EQ(Count("NotesInitThread"), 2);
}

TEST_F(NotesApiTest, FailedThreadSetUpIsTriedAgain) {
  ASSERT_EQ(LoadNotesApi(BmStr()), 0);
  // Thread set-up fails although the library is loaded, and must not mark the thread as ready. The
  // count of 2 is the refused call and its repeat; the main thread, which did the loading, adds
  // none.
  fakenotes::Get().init_thread_status = 1;
  std::thread([] {
    EXPECT_EQ(LoadNotesApi(BmStr()), 3);
    fakenotes::Get().init_thread_status = 0;
    EXPECT_EQ(LoadNotesApi(BmStr()), 0);
  }).join();
  EXPECT_EQ(Count("NotesInitThread"), 2);
}

TEST_F(NotesApiTest, TextModesAndPieces) {
  ASSERT_EQ(LoadNotesApi(BmStr()), 0);
  BmStr out;
  ASSERT_EQ(ToNotesText(BmStr::FromText("abc"), &out), 0);
  ASSERT_EQ(FromNotesText("abc", 3, &out), 0);
  EXPECT_EQ(fakenotes::Get().translate_modes, (std::vector<uint16_t>{24, 22}));
  // Three bytes of text get 9 bytes of room, so the conversion may grow to three times its input.
  EXPECT_EQ(fakenotes::Get().translate_rooms[0], 9);

  std::string big(40000, 'a');
  // Text from the library is converted in pieces of at most 32767 bytes, here 32767 and 7233. The
  // odd byte at index 32768 is the second byte of the second piece, and the joined output must
  // still equal the input.
  big[32768] = '\xC3';
  fakenotes::Get().translate_lengths.clear();
  ASSERT_EQ(FromNotesText(big.data(), big.size(), &out), 0);
  EXPECT_EQ(fakenotes::Get().translate_lengths, (std::vector<uint16_t>{32767, 40000 - 32767}));
  EXPECT_EQ(TextOf(out), big);

  // Text for the library is refused, not split, from 32767 bytes on; 32766 is the longest
  // accepted. A length of 70000 would wrap to 4464 in 16 bits, so the check has to come before any
  // narrowing.
  std::string wide(70000, 'x');
  EXPECT_EQ(ToNotesText(BmStr::FromText(wide.c_str()), &out), 3);
  EXPECT_EQ(ToNotesText(BmStr::FromText(wide.substr(0, 32767).c_str()), &out), 3);
  EXPECT_EQ(ToNotesText(BmStr::FromText(wide.substr(0, 32766).c_str()), &out), 0);
  EXPECT_EQ(out.length, 32766u);

  EndNotesApi();
  SetProcessCodePage(1251);
  ASSERT_EQ(LoadNotesApi(BmStr()), 0);
  fakenotes::Get().translate_modes.clear();
  ASSERT_EQ(ToNotesText(BmStr::FromText("abc"), &out), 0);
  ASSERT_EQ(FromNotesText("abc", 3, &out), 0);
  EXPECT_EQ(fakenotes::Get().translate_modes, (std::vector<uint16_t>{0, 1}));
}

TEST_F(NotesApiTest, GrowingConversionStaysInsideItsOutput) {
  ASSERT_EQ(LoadNotesApi(BmStr()), 0);
  // Each \xE9 comes out as two bytes, so 102400 bytes become 204800. A full piece of 32767 grows
  // to 65534, which still fits a 16-bit length.
  fakenotes::Get().growing_translate = true;
  std::string text(100 * 1024, '\xE9');
  BmStr out;
  ASSERT_EQ(FromNotesText(text.data(), text.size(), &out), 0);
  EXPECT_EQ(out.length, text.size() * 2);
}

TEST_F(NotesApiTest, UnidTexts) {
  uint8_t unid[16];
  for (int i = 0; i < 16; ++i) unid[i] = static_cast<uint8_t>(i);
  const BmStr text = UnidToText(unid);
  // Each half of eight bytes is written from its last byte to its first, so bytes 0 to 7 read 07
  // down to 00. Reading takes lower-case digits too, and neither direction needs the library
  // loaded.
  EXPECT_EQ(TextOf(text), "07060504030201000F0E0D0C0B0A0908");
  uint8_t back[16] = {};
  ASSERT_EQ(UnidFromText(BmStr::FromText("07060504030201000f0e0d0c0b0a0908"), back), 0);
  EXPECT_EQ(memcmp(back, unid, 16), 0);
  for (const char* bad : {"0706050403020100F0E0D0C0B0A0908", "07060504030201000F0E0D0C0B0A09080",
                          "0706050403020100G0E0D0C0B0A0908", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(UnidFromText(BmStr::FromText(bad), back), 13);
  }
}

TEST_F(NotesApiTest, StatusTexts) {
  ASSERT_EQ(LoadNotesApi(BmStr()), 0);
  fakenotes::Get().status_texts[259] = "File does not exist";
  EXPECT_EQ(RaiseNotesError(259), 8);
  EXPECT_EQ(TextOf(GetFailureUserText(8)), "File does not exist");
  // A status without a text of its own falls back on its decimal number, still under status 8.
  EXPECT_EQ(RaiseNotesError(1234), 8);
  EXPECT_EQ(TextOf(GetFailureUserText(8)), "Lotus error 1234");
}

}  // namespace

namespace {

class NotesUserThread : public BmThread {
 public:
  void Run() override { status = LoadNotesApi(BmStr()); }
  // Starts at -1 so that a thread that never ran differs from a load that answered 0; atomic
  // because the test's thread reads it.
  std::atomic<int> status{-1};
};

TEST_F(NotesApiTest, FinishedServerThreadEndsItsNotesThread) {
  ASSERT_EQ(LoadNotesApi(BmStr()), 0);
  auto* thread = new NotesUserThread();
  ASSERT_EQ(thread->Start(), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The notes thread is ended only after Run has returned, so the status alone would not show it.
  // The count is polled instead, for at most 60 seconds.
  while (Count("NotesTermThread") == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(thread->status.load(), 0);
  EXPECT_EQ(Count("NotesInitThread"), 1);
  EXPECT_EQ(Count("NotesTermThread"), 1);
  thread->Release();
}

}  // namespace
