// Shared pieces of the storage tests: a registry of their own made current
// through the application hook, the hook tables restored afterwards, and
// short forms of URLs and errors.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/raise_error.h"
#include "base/thread_error.h"
#include "documents/document_hooks.h"
#include "documents/storage_services.h"
#include "elements/object_model_hooks.h"
#include "elements/storage_provider_face.h"
#include "forms/form_settings.h"
#include "forms/form_source_hooks.h"
#include "support/test_basics.h"
#include "storage/storage_provider_lookup.h"
#include "storage/xm_db.h"
#include "storage/xm_db_registry.h"
#include "storage/xm_db_spec.h"
#include "util/bm_url.h"

#ifndef ASSERT_OK
#define ASSERT_OK(expr) ASSERT_EQ(0, (expr)) << GetLastRaisedMessageForTest()
#endif
#ifndef EXPECT_OK
#define EXPECT_OK(expr) EXPECT_EQ(0, (expr)) << GetLastRaisedMessageForTest()
#endif

inline BmUrl Url(const char* text) {
  BmUrl url;
  EXPECT_EQ(url.Parse(text, BmUrl::Empty()), 0) << text;
  return url;
}

inline std::string Text(const BmStr& s) { return std::string(s.Text(), s.length); }

// The inner message of the current error, "" without one.
inline std::string LastInnerError() {
  BmErrorInfo* error = GetThreadError(8);
  if (error == nullptr || error->inner == nullptr) return "";
  return Text(error->inner->message);
}

class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_ = new XmDbRegistry();
    current_ = registry_;
    // Stands in for the application (src/app), which sets the real hook in the program.
    GetStorageAppHooks().current_db_registry = [] { return current_; };
    ClearThreadError();
  }
  void TearDown() override {
    GetStorageAppHooks() = StorageAppHooks();
    GetStorageProviderInstances() = StorageProviderInstances();
    GetFormSourceHooks() = FormSourceHooks();
    GetStorageProviderHooks() = StorageProviderHooks();
    GetStorageServices() = StorageServices();
    GetObjectModelHooks() = ObjectModelHooks();
    GetDocumentAppHooks().lds_client_mode = nullptr;
    ObjectModel = false;
    XmDb::tickCount = nullptr;
    current_ = nullptr;
    delete registry_;
  }

  XmDbRegistry& registry() { return *registry_; }
  XmDbSpec* Spec(const char* name) { return registry_->ObtainDbSpec(BmStr::FromText(name)); }
  XmDb* Db(const char* name) {
    XmDb* db = nullptr;
    EXPECT_EQ(registry_->ObtainDb(BmStr::FromText(name), &db), 0);
    return db;
  }

  static inline XmDbRegistry* current_ = nullptr;
  XmDbRegistry* registry_ = nullptr;
};
