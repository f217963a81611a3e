// The cursors of a data-service session: lifetimes by the sequence's
// class, expiry counted from creation and checked only when the session's
// next cursor is added, removal keeping the order, and a closed session's
// cursors dropped with it.
#include "lds/lds_cursor_list.h"

#include <gtest/gtest.h>

#include "clientapi/lds_session.h"
#include "lds/lds_query_ops.h"
#include "web/web_settings.h"

namespace {

// Time moves only when a test changes this value, so expiry can be checked without sleeping.
int64_t cursor_now = 1000;
int64_t FakeCursorClock() { return cursor_now; }

// Carries nothing but a class name, the one property that the lifetime choice is tested on. The
// pointer is kept without a copy, so the text must outlive the object; the tests pass literals.
class NamedSeq : public BmObject {
 public:
  explicit NamedSeq(const char* name) : name_(name) {}
  BmStr GetClassName() const override { return BmStr::FromText(name_); }

 private:
  const char* name_;
};

TEST(LdsCursorListTest, LifetimesFollowTheSequenceClass) {
  // The setting applies to XmLdsSeq and to a class with no rule of its own, such as JsArray; the
  // two SQL sequences keep their fixed 4 and 35.
  GetServerSettings().ldsCursorKeepTimeout = 600;
  const struct {
    const char* name;
    int64_t lifetime;
  } cases[] = {{"XmSqlSeq", 4}, {"SqlSeq", 35}, {"XmLdsSeq", 600}, {"JsArray", 600}};
  for (const auto& c : cases) {
    Ref<NamedSeq> seq = Ref<NamedSeq>::Adopt(new NamedSeq(c.name));
    EXPECT_EQ(LdsCursorLifetime(seq.get()), c.lifetime) << c.name;
  }
}

TEST(LdsCursorListTest, AnExpiredCursorStaysUntilTheNextOneIsAdded) {
  int64_t (*saved_clock)() = LdsCursorClock;
  LdsCursorClock = &FakeCursorClock;
  Ref<KvLdsSession> session = Ref<KvLdsSession>::Adopt(new KvLdsSession(7, BmStr(), false));
  std::shared_ptr<LdsSessionCursors> cursors = ObtainLdsCursors(session.get());
  EXPECT_EQ(FindLdsCursors(session.get()), cursors);
  uint64_t short_id = 0;
  uint64_t long_id = 0;
  uint64_t third_id = 0;
  {
    // The list's lock is held around every add, lookup and removal, and the entry pointers are
    // used only inside it.
    std::lock_guard<std::mutex> guard(cursors->lock);
    LdsCursorEntry* first = AddLdsCursor(cursors.get());
    first->lifetime = 4;
    short_id = first->id;
    LdsCursorEntry* second = AddLdsCursor(cursors.get());
    second->lifetime = 35;
    long_id = second->id;
    EXPECT_NE(short_id, long_id);
  }
  // The clock goes from 1000 to 1010: the first cursor, with lifetime 4, is past its end at 1004,
  // while the second lasts until 1035.
  cursor_now += 10;
  {
    std::lock_guard<std::mutex> guard(cursors->lock);
    EXPECT_NE(FindLdsCursor(cursors.get(), short_id), nullptr);  // a lookup keeps it
    third_id = AddLdsCursor(cursors.get())->id;
    EXPECT_EQ(FindLdsCursor(cursors.get(), short_id), nullptr);
    EXPECT_NE(FindLdsCursor(cursors.get(), long_id), nullptr);
    EXPECT_TRUE(RemoveLdsCursor(cursors.get(), long_id));
    EXPECT_FALSE(RemoveLdsCursor(cursors.get(), long_id));
    ASSERT_EQ(cursors->entries.size(), 1u);
    EXPECT_EQ(cursors->entries[0]->id, third_id);
  }
  {
    std::lock_guard<std::mutex> guard(session->lock);
    // The session's own count follows the list: three added, one expired and one removed leave 1.
    EXPECT_EQ(session->cursorCount, 1u);
  }
  DropLdsCursors(session.get());
  EXPECT_EQ(FindLdsCursors(session.get()), nullptr);
  // The shared pointer held here keeps the list object alive after the drop, so its emptied
  // entries can still be inspected.
  EXPECT_TRUE(cursors->entries.empty());
  LdsCursorClock = saved_clock;
}

}  // namespace
