// The settings reader's Notes steps with the program's hooks over the fake.
#include "app/app_global_settings.h"
#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/raise_error.h"
#include "base/ref.h"
#include "notes/notes_install.h"
#include "notes_fixture.h"
#include "support/log_capture.h"
#include "util/global_settings.h"

namespace {

// Runs the settings reader with the program's own hooks installed over the fake library. The hooks
// and the current application are shared by the whole process, so the fixture saves or clears them
// around each test.
class NotesStartUpTest : public NotesTest {
 protected:
  void SetUp() override {
    NotesTest::SetUp();
    // The hooks must be saved before the two install calls, which change them.
    saved_ = GetNotesHooks();
    InstallAppHooks();
    InstallNotes();
    // The wait is only recorded, so the test does not really pause for the 3000 ms it checks.
    GetNotesHooks().wait_ms = [](uint64_t ms) { waited = ms; };
    app_ = Ref<XmApplication>::Adopt(new XmApplication());
    SetCurrentApplication(app_.get());
  }
  void TearDown() override {
    // The application was registered through a plain pointer, so it is unregistered before the
    // reference is released.
    SetCurrentApplication(nullptr);
    app_ = Ref<XmApplication>();
    GlobalSettings.Clear();
    GetNotesHooks() = saved_;
    NotesTest::TearDown();
  }
  int Read(const std::string& lines) {
    // Clearing first lets one test read several settings texts without leftovers from the one
    // before.
    GlobalSettings.Clear();
    EXPECT_EQ(GlobalSettings.ReadHeaderText(lines, true, false), 0) << lines;
    return ReadAppGlobalSettings();
  }

  static inline uint64_t waited = 0;
  NotesHooks saved_;
  Ref<XmApplication> app_;
};

TEST_F(NotesStartUpTest, LoadsFromTheLotusDirectory) {
  ScopedLogCapture log;
  ASSERT_EQ(Read("LOTUS-DIR: /opt/lotus\r\n"), 0) << GetLastRaisedMessageForTest();
  EXPECT_EQ(waited, 3000u);
  EXPECT_TRUE(IsNotesApiLoaded());
  EXPECT_EQ(log.TextsOf(""), std::vector<std::string>{"Lotus directory: /opt/lotus"});
}

TEST_F(NotesStartUpTest, FailedIdSwitchStopsWithTheLibraryText) {
  fakenotes::Get().status_texts[0x0101] = "Wrong password";
  ScopedLogCapture log;
  EXPECT_EQ(Read("LOTUS-ID-FILE: bad.id\r\nLOTUS-PASSWORD: s3cret\r\n"), 8);
  const std::string message = GetLastRaisedMessageForTest();
  EXPECT_EQ(message.rfind("Unable to switch to Lotus ID file:\r\n", 0), 0u) << message;
  const std::string full = TextOf(GetFailureText(8));
  EXPECT_NE(full.find("Wrong password"), std::string::npos) << full;
  EXPECT_EQ(full.find("s3cret"), std::string::npos);
  // The password must stay out of the log as well as the failure text.
  for (const auto& line : log.All()) EXPECT_EQ(line.text.find("s3cret"), std::string::npos);
  // A failed start leaves nothing behind that would block a later switch to a good file.
  EXPECT_EQ(Read("LOTUS-ID-FILE: good.id\r\nLOTUS-PASSWORD: s3cret\r\n"), 0);
}

}  // namespace
