// Random inserts, key changes, moves and removals checked against
// std::multimap models of three indexes: an integer, an IGNORE-CASE string
// and a repeated element.
#include <algorithm>
#include <cctype>
#include <map>
#include <random>
#include <string>

#include "xdb/xdb_index_def.h"
#include "xdb_rows_fixture.h"

namespace {

// What the model knows of one record: its key values and the reference the storage last gave for
// it. The reference must be renewed after an update, because the row may have moved to another
// block.
struct Item {
  int64_t num = 0;
  std::string code;
  std::vector<std::string> tags;
  IndexEntry ref;
};

// The cast to unsigned char is needed because tolower is undefined for negative char values.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

class XdbIndexModelTest : public XdbRowsTest {
 protected:
  const char* FormName() const override { return "items.xmd"; }

  // Makes a record that the caller must release once the storage has taken its row. The pad text
  // has no index, so its length changes the size of the row without touching a key.
  XmElem* Build(int64_t id, const Item& item, size_t pad) {
    XmElem* record = NewRecord(id);
    Set(record, "num", IntValue(item.num));
    Set(record, "code", StrValue(item.code.c_str()));
    Set(record, "pad", StrValue(std::string(pad, 'p').c_str()));
    for (const std::string& tag : item.tags) {
      // The tag element repeats, so each value gets an instance of its own, appended to the
      // record.
      XmElem* element = Instantiate(record->FormElem->ChildByName("tag"), record, 1);
      EXPECT_OK(record->AppendChild(element));
      EXPECT_OK(element->SetValue(StrValue(tag.c_str())));
    }
    return record;
  }

  Item RandomItem() {
    static const char* words[] = {"alpha", "Beta",  "gamma",   "DELTA", "eps",    "zeta",
                                  "eta",   "theta", "iota",    "kappa", "lambda", "mu",
                                  "nu",    "xi",    "omicron", "pi"};
    Item item;
    // Values run from -20 to 279. With so few of them, many records share a key.
    item.num = static_cast<int64_t>(random_() % 300) - 20;
    item.code = words[random_() % 16];
    // Half of the codes are lowered, so the index that ignores case meets equal keys in different
    // spellings, such as "Beta" and "beta".
    if (random_() % 2) item.code = Lower(item.code);
    size_t tags = random_() % 4;
    for (size_t i = 0; i < tags; ++i) item.tags.push_back(words[random_() % 16]);
    if (tags == 1 && random_() % 3 == 0) item.tags.push_back(item.tags[0]);  // one value twice
    return item;
  }

  // Every lookup of the three indexes against the model.
  void Verify() {
    // The models are built afresh from items_ at each call. Codes are stored lowered, as their
    // index ignores case, while tags keep theirs. A tag that a record holds twice adds two pairs.
    std::multimap<int64_t, uint64_t> nums;
    std::multimap<std::string, uint64_t> codes;
    std::multimap<std::string, uint64_t> tags;
    for (const auto& [id, item] : items_) {
      nums.emplace(item.num, id);
      codes.emplace(Lower(item.code), id);
      for (const std::string& tag : item.tags) tags.emplace(tag, id);
    }
    ASSERT_EQ(storage_->record_count, items_.size());
    IndexEntryArray refs;
    // Reads whatever the latest lookup left in refs. Both sides are sorted by id, since the order
    // of references under equal keys is left open.
    auto sorted_ids = [&refs] {
      std::vector<uint64_t> ids;
      for (const IndexEntry& ref : refs) ids.push_back(ref.id);
      std::sort(ids.begin(), ids.end());
      return ids;
    };
    auto model_ids = [](auto range) {
      std::vector<uint64_t> ids;
      for (auto it = range.first; it != range.second; ++it) ids.push_back(it->second);
      std::sort(ids.begin(), ids.end());
      return ids;
    };
    // Equality.
    for (int64_t num = -25; num < 285; num += 7) {
      int status = storage_->LookupIndexKey(Index("num"), IntValue(num), &refs);
      // Status 4 is accepted just for an empty index. A missing key in a filled index gives 0 and
      // no references: -25, for one, lies below the smallest possible value.
      ASSERT_TRUE(status == 0 || (status == 4 && nums.empty()));
      EXPECT_EQ(sorted_ids(), model_ids(nums.equal_range(num))) << num;
    }
    for (const char* code : {"ALPHA", "beta", "Gamma", "pi", "none"}) {
      (void)storage_->LookupIndexKey(Index("code"), StrValue(code), &refs);
      EXPECT_EQ(sorted_ids(), model_ids(codes.equal_range(Lower(code)))) << code;
    }
    for (const char* tag : {"alpha", "Beta", "beta", "mu", "none"}) {
      (void)storage_->LookupIndexKey(Index("tag"), StrValue(tag), &refs);
      EXPECT_EQ(sorted_ids(), model_ids(tags.equal_range(tag))) << tag;
    }
    // Ranges.
    for (auto [low, high] :
         {std::pair<int64_t, int64_t>{0, 50}, {-30, 10}, {100, 100}, {250, 400}}) {
      (void)storage_->CollectRange(Index("num"), IntValue(low), IntValue(high), true, false, &refs);
      // The low end is included and the high end is not, hence lower_bound on both sides. The pair
      // 100, 100 must therefore give nothing.
      EXPECT_EQ(sorted_ids(),
                model_ids(std::make_pair(nums.lower_bound(low), nums.lower_bound(high))));
      ASSERT_OK(storage_->CollectLess(Index("num"), IntValue(low), true, &refs));
      // CollectLess includes its bound here, so the model range ends at upper_bound.
      // CollectGreater below leaves its bound out and starts at upper_bound.
      EXPECT_EQ(sorted_ids(), model_ids(std::make_pair(nums.begin(), nums.upper_bound(low))));
      ASSERT_OK(storage_->CollectGreater(Index("num"), IntValue(high), false, &refs));
      EXPECT_EQ(sorted_ids(), model_ids(std::make_pair(nums.upper_bound(high), nums.end())));
    }
    for (auto [low, high] : {std::pair<const char*, const char*>{"BETA", "kappa"}, {"a", "Z"}}) {
      (void)storage_->CollectRange(Index("code"), StrValue(low), StrValue(high), true, false,
                                   &refs);
      // The bounds are lowered like the model's keys. For "a" to "Z" the range stops before "z",
      // so "zeta" stays out.
      EXPECT_EQ(sorted_ids(), model_ids(std::make_pair(codes.lower_bound(Lower(low)),
                                                       codes.lower_bound(Lower(high)))))
          << low;
    }
    // Key order and the references' blocks.
    WalkInOrder(Index("num"), nums, [](const BmVariant& v) { return v.integer; });
    WalkInOrder(Index("code"), codes, [](const BmVariant& v) { return Lower(v.text.Text()); });
    WalkInOrder(Index("tag"), tags, [](const BmVariant& v) { return std::string(v.text.Text()); });
    for (const char* name : {"id", "num", "code", "tag"}) {
      EXPECT_OK(storage_->CheckIndex(Index(name))) << name;
    }
  }

  template <typename Key, typename Get>
  void WalkInOrder(XdbIndexDef* def, const std::multimap<Key, uint64_t>& model, Get get) {
    // Keys are gathered in storage order and must equal the model's sorted keys one by one. The
    // pairs go into a multiset, because ids under one key may come in a different order.
    std::vector<Key> keys;
    std::multiset<std::pair<Key, uint64_t>> pairs;
    for (uint64_t i = 0; i < def->chunks.count; ++i) {
      // A chunk may have been unloaded under the limit, and loading another one may unload it
      // again. So each chunk is loaded and finished before the next.
      ASSERT_OK(storage_->LoadIndexChunk(def, i));
      // The used size and the range kept up by insertions are what counting
      // the whole chunk gives.
      XdbIndexChunk* chunk = def->chunks[i];
      BmCounterFile counter;
      ASSERT_OK(storage_->SerializeIndexChunk(&counter, *def, *chunk));
      EXPECT_EQ(storage_->block_table[chunk->block].used, counter.size);
      // front() needs a chunk with at least one entry. The index keeps to that by dropping a chunk
      // when its last entry goes.
      const BmVariant* low = &chunk->entries.front().value;
      const BmVariant* high = low;
      for (const XdbIndexEntry& entry : chunk->entries) {
        if (BmVariant::Compare(entry.value, *low, def->ignore_case) < 0) low = &entry.value;
        if (BmVariant::Compare(entry.value, *high, def->ignore_case) > 0) high = &entry.value;
      }
      EXPECT_TRUE(chunk->low.values[0].Equals(*low) && chunk->high.values[0].Equals(*high)) << i;
      for (const XdbIndexEntry& entry : def->chunks[i]->entries) {
        keys.push_back(get(entry.value));
        pairs.emplace(get(entry.value), entry.ref.id);
        // When a row moves, entries whose key didn't change must get the new block too.
        EXPECT_EQ(entry.ref.block, items_.at(entry.ref.id).ref.block);
      }
    }
    std::vector<Key> model_keys;
    for (const auto& [key, id] : model) model_keys.push_back(key);
    EXPECT_EQ(keys, model_keys);
    EXPECT_EQ(pairs, (std::multiset<std::pair<Key, uint64_t>>(model.begin(), model.end())));
  }

  XdbIndexDef* Index(const char* name) { return storage_->FindSingleFieldIndex(AtomOf(name)); }

  // A fixed seed repeats the same sequence in each run, so a failure at some step can be
  // reproduced.
  std::mt19937 random_{20240229};
  std::map<uint64_t, Item> items_;
};

TEST_F(XdbIndexModelTest, RandomChangesAgreeWithMultimaps) {
  // A small chunk limit writes and reads chunks back all the time.
  uint64_t saved_limit = XdbMaxCachedIndexBlocks;
  XdbMaxCachedIndexBlocks = 12;
  // The destructor puts the limit back even when an ASSERT leaves the test early, so later tests
  // don't inherit the value 12.
  struct Restore {
    uint64_t value;
    ~Restore() { XdbMaxCachedIndexBlocks = value; }
  } restore{saved_limit};
  uint64_t next_id = 1;
  for (int step = 1; step <= 20000; ++step) {
    // Of ten actions, 0 to 3 insert, 4 to 7 update, and 8 and 9 remove. An empty model forces an
    // insert, which also keeps the modulo by items_.size() below from dividing by zero.
    uint32_t action = random_() % 10;
    if (items_.empty() || action < 4) {
      Item item = RandomItem();
      XmElem* record = Build(static_cast<int64_t>(next_id), item, random_() % 200);
      ASSERT_OK(storage_->InsertRecordRow(record, nullptr, false, &item.ref));
      record->Release();
      items_[next_id++] = item;
    } else {
      auto it = items_.begin();
      std::advance(it, random_() % items_.size());
      Item& item = it->second;
      if (action < 8) {
        // A key change; a large pad moves the row to another block.
        Item changed = RandomItem();
        // Starts from the old reference, while item stays unchanged as the input of the update.
        // The model takes over the new values after the storage has succeeded.
        changed.ref = item.ref;
        // Action 7 pads with 1500 to 3499 characters, the other updates with fewer than 200.
        size_t pad = action == 7 ? 1500 + random_() % 2000 : random_() % 200;
        XmElem* record = Build(static_cast<int64_t>(it->first), changed, pad);
        ASSERT_OK(storage_->UpdateRecordRow(item.ref, record, nullptr, false, &changed.ref));
        record->Release();
        item = changed;
      } else {
        XdbDataBlock* block = nullptr;
        ASSERT_OK(storage_->LoadDataBlock(item.ref.block, &block));
        XmElem* record = nullptr;
        for (const XdbRow& row : block->rows) {
          BmVariant id;
          ASSERT_OK(Child(row.record, "id")->GetValue(&id));
          if (static_cast<uint64_t>(id.integer) == it->first) record = row.record;
        }
        ASSERT_NE(record, nullptr);
        // The index entries go first, while the record still holds the values from which their
        // keys are found.
        for (XdbIndexDef* def : storage_->indexes) {
          ASSERT_OK(storage_->RemoveRecordFromIndex(def, record, item.ref));
        }
        ASSERT_OK(storage_->LoadDataBlock(item.ref.block, &block));  // a trim may have run
        ASSERT_OK(storage_->RemoveRowFromBlock(item.ref.block, block, record));
        // The test lowers the count itself, as this removal is put together from single steps.
        // Verify compares it with the size of the model.
        --storage_->record_count;
        record->Release();
        items_.erase(it);
      }
    }
    if (step % 1000 == 0) {
      SCOPED_TRACE(step);
      ASSERT_NO_FATAL_FAILURE(Verify());
      // Failed EXPECT checks don't stop the test, so it ends here instead of repeating them for
      // the remaining steps.
      if (HasFailure()) return;
    }
    if (step == 10000) {
      // Halfway through, the storage is loaded again from the file. The references kept in items_
      // must still hold, and the remaining steps work on chunks read from disk.
      ASSERT_OK(Reopen());
      ASSERT_NO_FATAL_FAILURE(Verify());
    }
  }
}

}  // namespace
