// The data service's list of sessions and URL locks: idle expiry measured
// on a fake clock, ids, the lock table's answers, and a session of another
// login refused.
#include "lds/lds_session_list.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/ref.h"
#include "web/kv_trans.h"
#include "web/web_hooks.h"
#include "web/web_settings.h"

namespace {

int64_t now = 1'000'000;
int64_t FakeClock() { return now; }

class LdsSessionListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LdsSessionList::clock = &FakeClock;
    SetLdsSessionStore(&list_);
    GetServerSettings().urlLocks = true;
    ann_ = Caller("ann", false);
    bob_ = Caller("bob", false);
  }
  void TearDown() override {
    SetLdsSessionStore(nullptr);
    list_.Clear();
    ann_->Release();
    bob_->Release();
  }
  static KvTrans* Caller(const char* login, bool admin) {
    auto* trans = new KvTrans();
    trans->authLogin = BmStr::FromText(login);
    trans->isLdsAdminAuth = admin;
    return trans;
  }
  Ref<KvLdsSession> Open(KvTrans* trans, uint64_t id) {
    Ref<KvLdsSession> session;
    EXPECT_EQ(ObtainLdsSession(trans, id, &session), 0);
    return session;
  }
  static BmUrl Url(const char* text) {
    BmUrl url;
    EXPECT_EQ(url.Parse(text, BmUrl::Empty()), 0);
    return url;
  }

  LdsSessionList list_;
  KvTrans* ann_ = nullptr;
  KvTrans* bob_ = nullptr;
};

TEST_F(LdsSessionListTest, AnUnknownIdCreatesThatSessionAndItIsReused) {
  Ref<KvLdsSession> first = Open(ann_, 7);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->id, 7u);
  EXPECT_EQ(Open(ann_, 7).get(), first.get());
  KvLdsSession* drawn = nullptr;
  ASSERT_EQ(CreateLdsSession(ann_, 0, &drawn), 0);
  EXPECT_NE(drawn->id, 0u);
  EXPECT_NE(drawn->id, 8u);  // random, not the next number
  drawn->Release();
}

TEST_F(LdsSessionListTest, AnotherLoginsLiveSessionIsRefusedUnlessAdministrator) {
  Ref<KvLdsSession> own = Open(ann_, 7);
  Ref<KvLdsSession> taken;
  EXPECT_EQ(ObtainLdsSession(bob_, 7, &taken), 19);
  EXPECT_FALSE(taken);
  KvTrans* root = Caller("root", true);
  EXPECT_EQ(ObtainLdsSession(root, 7, &taken), 0);
  EXPECT_EQ(taken.get(), own.get());
  root->Release();
}

TEST_F(LdsSessionListTest, IdleSessionsGoWithTheirLocksWhenTheNextIsCreated) {
  Ref<KvLdsSession> stale = Open(ann_, 1);
  Ref<KvLdsSession> kept = Open(ann_, 2);
  BmStr locker;
  ASSERT_TRUE(LockUrlForLdsSession(stale.get(), Url("x-local://data/a.xml"), &locker));
  now += kLdsSessionIdleSeconds;
  Open(ann_, 2);  // renews 2 only
  now += 1;       // 1 idle for 421 s, 2 for 1 s
  Open(ann_, 3);
  KvLdsSession* gone = FindLdsSession(1);
  EXPECT_EQ(gone, nullptr);
  if (gone != nullptr) gone->Release();
  KvLdsSession* found = FindLdsSession(2);
  EXPECT_NE(found, nullptr);
  if (found != nullptr) found->Release();
  EXPECT_TRUE(LockUrlForLdsSession(kept.get(), Url("x-local://data/a.xml"), &locker));
}

TEST_F(LdsSessionListTest, ARefusedCallerNeitherUsesNorRenewsAnothersSession) {
  Ref<KvLdsSession> own = Open(ann_, 1);
  now += kLdsSessionIdleSeconds;
  Ref<KvLdsSession> taken;
  EXPECT_EQ(FindOwnLdsSession(bob_, 1, &taken), 19);
  EXPECT_EQ(ObtainLdsSession(bob_, 1, &taken), 19);
  EXPECT_FALSE(taken);
  now += 1;
  Open(ann_, 2);  // ann's 1 has been idle for 421 s whatever bob asked
  KvLdsSession* gone = FindLdsSession(1);
  EXPECT_EQ(gone, nullptr);
  if (gone != nullptr) gone->Release();
  EXPECT_EQ(FindOwnLdsSession(ann_, 9, &taken), 4);
}

// Each creation looks at a bounded number of sessions: a long list of idle
// sessions goes over the following creations, a few at each.
TEST_F(LdsSessionListTest, ExpiryIsSpreadOverCreations) {
  const uint64_t count = 10 * kLdsSessionsSweptPerCreation;
  for (uint64_t id = 1; id <= count; ++id) Open(ann_, id);
  now += kLdsSessionIdleSeconds + 1;
  auto listed = [] {
    std::vector<LdsSessionInfo> sessions;
    ListLdsSessions(&sessions);
    return sessions.size();
  };
  Open(ann_, count + 1);
  EXPECT_EQ(listed(), count + 1 - kLdsSessionsSweptPerCreation);
  for (uint64_t id = count + 2; id <= count + 12; ++id) Open(ann_, id);
  EXPECT_EQ(listed(), 12u);  // every idle one gone, the fresh ones kept
}

TEST_F(LdsSessionListTest, ASessionIdleFor420SecondsLives) {
  Open(ann_, 1);
  now += kLdsSessionIdleSeconds;
  Open(ann_, 2);
  KvLdsSession* found = FindLdsSession(1);
  ASSERT_NE(found, nullptr);
  found->Release();
}

TEST_F(LdsSessionListTest, LocksAnswerTheirOwners) {
  Ref<KvLdsSession> a = Open(ann_, 1);
  Ref<KvLdsSession> b = Open(bob_, 2);
  const BmUrl url = Url("x-db-obj://data/contact/0x1.xml");
  BmStr locker;
  ASSERT_TRUE(LockUrlForLdsSession(a.get(), url, &locker));
  EXPECT_FALSE(LockUrlForLdsSession(a.get(), url, &locker));  // its own lock again
  EXPECT_STREQ(locker.Text(), "ann");
  EXPECT_FALSE(LockUrlForLdsSession(b.get(), url, &locker));
  EXPECT_TRUE(FindUrlLockOwner(b.get(), url, &locker));
  EXPECT_FALSE(FindUrlLockOwner(a.get(), url, &locker));
  EXPECT_TRUE(FindUrlLockOwner(nullptr, url, &locker));
  EXPECT_EQ(UnlockUrlForLdsSession(b.get(), url), 3);
  EXPECT_EQ(UnlockUrlForLdsSession(a.get(), url), 0);
  EXPECT_EQ(UnlockUrlForLdsSession(a.get(), url), 4);
  ASSERT_EQ(CloseLdsSession(a.get()), 0);
  ASSERT_TRUE(LockUrlForLdsSession(b.get(), url, &locker));
  EXPECT_EQ(CloseLdsSession(a.get()), 4);
}

// A killed client sends no CloseSession and may have been the only one:
// its lock ends once its session has been idle too long, when the lock is
// next met, with no session created in between.
TEST_F(LdsSessionListTest, AnIdleOwnersLockEndsWhenItIsNextMet) {
  const BmUrl url = Url("x-db-obj://data/contact/0x1.xml");
  Ref<KvLdsSession> dead = Open(ann_, 1);
  Ref<KvLdsSession> b = Open(bob_, 2);
  BmStr locker;
  ASSERT_TRUE(LockUrlForLdsSession(dead.get(), url, &locker));
  now += kLdsSessionIdleSeconds;
  EXPECT_TRUE(FindUrlLockOwner(b.get(), url, &locker));  // 420 s: still held
  EXPECT_FALSE(LockUrlForLdsSession(b.get(), url, &locker));
  now += 1;
  EXPECT_FALSE(FindUrlLockOwner(b.get(), url, &locker));
  EXPECT_EQ(FindLdsSession(1), nullptr);
  now += kLdsSessionIdleSeconds + 1;  // the asker's own lock, however idle, stays its own
  ASSERT_TRUE(LockUrlForLdsSession(b.get(), url, &locker));
  EXPECT_FALSE(LockUrlForLdsSession(b.get(), url, &locker));
  EXPECT_STREQ(locker.Text(), "bob");
}

// The same client started again names the same installation: what its
// earlier process held ends at once; another login's or installation's
// sessions stay.
TEST_F(LdsSessionListTest, ARestartedInstallationEndsItsEarlierSessions) {
  const BmUrl url = Url("x-db-obj://data/contact/0x1.xml");
  Ref<KvLdsSession> earlier = Open(ann_, 1);
  Ref<KvLdsSession> other = Open(ann_, 2);
  Ref<KvLdsSession> bobs = Open(bob_, 3);
  earlier->installationId = BmStr::FromText("here");
  other->installationId = BmStr::FromText("there");
  bobs->installationId = BmStr::FromText("here");
  BmStr locker;
  ASSERT_TRUE(LockUrlForLdsSession(earlier.get(), url, &locker));
  list_.EndInstallationSessions(BmStr::FromText("ann"), BmStr());  // none named: nothing ends
  EXPECT_FALSE(LockUrlForLdsSession(other.get(), url, &locker));
  list_.EndInstallationSessions(BmStr::FromText("ann"), BmStr::FromText("here"));
  EXPECT_EQ(FindLdsSession(1), nullptr);
  for (uint64_t id : {2u, 3u}) {
    KvLdsSession* kept = FindLdsSession(id);
    EXPECT_NE(kept, nullptr) << id;
    if (kept != nullptr) kept->Release();
  }
  EXPECT_TRUE(LockUrlForLdsSession(other.get(), url, &locker));
}

TEST_F(LdsSessionListTest, LocksOffGrantEverythingAndRecordNothing) {
  GetServerSettings().urlLocks = false;
  Ref<KvLdsSession> a = Open(ann_, 1);
  const BmUrl url = Url("x-local://data/a.xml");
  BmStr locker;
  EXPECT_TRUE(LockUrlForLdsSession(a.get(), url, &locker));
  EXPECT_TRUE(LockUrlForLdsSession(a.get(), url, &locker));
  EXPECT_FALSE(FindUrlLockOwner(nullptr, url, &locker));
  GetServerSettings().urlLocks = true;
}

}  // namespace
