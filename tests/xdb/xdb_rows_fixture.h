// A catalog over a real file whose records come from fixture forms read by
// the form reader (tests/fixtures/xdb).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/bm_block.h"
#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/wide_lower_case_map.h"
#include "elements/elem_factory.h"
#include "elements/xm_elem.h"
#include "forms/form_registry.h"
#include "forms/xm_form.h"
#include "host/disk_service_hooks.h"
#include "host/xdb_settings.h"
#include "script/js_global_object.h"
#include "support/temp_dir.h"
#include "support/variant_values.h"
#include "util/file_url_scheme.h"
#include "xdb/xdb_row.h"
#include "xdb/xdb_storage.h"

#ifndef ASSERT_OK
#define ASSERT_OK(expr) ASSERT_EQ(0, (expr)) << GetLastRaisedMessageForTest()
#endif
#ifndef EXPECT_OK
#define EXPECT_OK(expr) EXPECT_EQ(0, (expr)) << GetLastRaisedMessageForTest()
#endif

inline constexpr uint64_t kBlock = 4096;

class XdbRowsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(InitScriptEnvironments(), 0);
    // Ignore-case keys fold through the map that the server loads at start.
    ASSERT_EQ(LoadLowerCaseMapping(), 0);
    InstallDiskServiceHooks();
    (void)RegisterFileUrlScheme();  // 3 when an earlier suite registered it
  }

  void SetUp() override {
    saved_limit_ = XdbMaxCachedDataBlocks;
    path_ = (dir_.path() / "orders.xdb").string();
    form_ = LoadForm(FormName());
    ASSERT_NE(form_, nullptr);
    storage_ = NewStorage(form_);
    ASSERT_OK(storage_->CreateNewFile());
  }
  void TearDown() override {
    if (storage_ != nullptr) storage_->Release();
    XdbMaxCachedDataBlocks = saved_limit_;
  }

  virtual const char* FormName() const { return "orders.xmd"; }

  static XmForm* LoadForm(const char* name) {
    // An absolute path: file URLs refuse ".." segments.
    const char* fixtures = std::getenv("TARVO_FIXTURES");
    std::filesystem::path file = std::filesystem::absolute(
        fixtures != nullptr
            ? std::filesystem::path(fixtures)
            : std::filesystem::path(__FILE__).parent_path().parent_path() / "fixtures");
    file = file.lexically_normal() / "xdb" / name;
    BmUrl url;
    EXPECT_EQ(url.Parse(("file://" + file.string()).c_str(), BmUrl::Empty()), 0);
    XmForm* form = nullptr;
    EXPECT_EQ(FetchFormByUrl(url, nullptr, &form), 0) << GetLastRaisedMessageForTest();
    return form;
  }

  XdbStorage* NewStorage(XmForm* form) const {
    auto* storage = new XdbStorage(nullptr, form);
    storage->file_path = BmStr::FromText(path_.c_str());
    (void)storage->catalog_url.Parse(("x-local://" + path_).c_str(), BmUrl::Empty());
    return storage;
  }

  // Flushes, closes and loads the file into a fresh storage of form.
  int Reopen(XmForm* form = nullptr) {
    if (int status = storage_->FlushAll()) return status;
    // What the agent does after a flush: the flushed state is the one to
    // open.
    if (int status = storage_->EmptyBlockJournal()) return status;
    if (int status = storage_->TruncateTransactionLog()) return status;
    storage_->Release();
    storage_ = NewStorage(form != nullptr ? form : form_);
    return storage_->Load();
  }

  // A new record of the catalog form with its id (one reference).
  XmElem* NewRecord(int64_t id, XmForm* form = nullptr) {
    XmForm* of = form != nullptr ? form : form_;
    XmElem* record = Instantiate(of->topElem->children[0], nullptr, 1);
    EXPECT_NE(record, nullptr);
    Set(record, "id", IntValue(id));
    return record;
  }
  static XmElem* Child(XmElem* parent, const char* name) {
    return parent->FindChildByName(AtomOf(name));
  }
  static void Set(XmElem* parent, const char* name, const BmVariant& value) {
    XmElem* child = Child(parent, name);
    ASSERT_NE(child, nullptr) << name;
    ASSERT_OK(child->SetValue(value));
  }
  // A record whose row takes exactly size bytes (size >= 8): the id and a
  // name of the length that gives that size.
  XmElem* RecordOfRowSize(int64_t id, uint64_t size) {
    XmElem* record = NewRecord(id);
    ResizeRow(record, size);
    return record;
  }
  // Sets the name of record so that its row takes exactly size bytes.
  void ResizeRow(XmElem* record, uint64_t size) {
    int64_t length = static_cast<int64_t>(size) - 8;
    uint64_t got = 0;
    for (int round = 0; round < 4; ++round) {
      Set(record, "name", StrValue(std::string(static_cast<size_t>(length), 'n').c_str()));
      EXPECT_OK(storage_->GetRowSize(record, nullptr, &got));
      if (got == size) break;
      length += static_cast<int64_t>(size) - static_cast<int64_t>(got);
    }
    EXPECT_EQ(got, size);
  }
  // Stores the record and gives up the test's reference.
  IndexEntry Insert(XmElem* record) {
    IndexEntry ref;
    EXPECT_OK(storage_->InsertRecordRow(record, nullptr, false, &ref));
    record->Release();
    return ref;
  }
  // The row bytes of a record.
  std::string RowBytes(XmElem* record, const XdbRow* row = nullptr) {
    BmBlock block;
    EXPECT_OK(storage_->WriteRowFields(&block, record, row));
    return std::string(reinterpret_cast<const char*>(block.data), block.size);
  }
  XdbDataBlock* Block(uint64_t k) {
    XdbDataBlock* block = nullptr;
    EXPECT_OK(storage_->LoadDataBlock(k, &block));
    return block;
  }

  TempDir dir_;
  std::string path_;
  XmForm* form_ = nullptr;  // borrowed from the form registry
  XdbStorage* storage_ = nullptr;
  uint64_t saved_limit_ = 0;
};
