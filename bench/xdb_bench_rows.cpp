// Rows of the block-file catalog: encoding and decoding a 10-field record
// (bytes per row, records per second), and 100k inserts followed by 100k
// updates of random size changes (fill factor of the data blocks, updates
// rewritten in place against moved), and FlushAll after 1, 100 and 10,000
// changes (blocks written, time). The ratios are printed at the end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "base/bm_block.h"
#include "base/name_atom_table.h"
#include "elements/elem_factory.h"
#include "elements/xm_elem.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "ratio_reporter.h"
#include "xdb/xdb_row.h"
#include "xdb/xdb_storage.h"
#include "xdb/xdb_value.h"
#include "xdb_bench_form.h"

namespace {

// Indexed by field position. The form and NewRecord both read it, so a change here alters the
// declared type and the generated value together.
const int32_t kFieldTypes[10] = {
    kFormElemInteger, kFormElemString, kFormElemString, kFormElemInteger, kFormElemReal,
    kFormElemBool,    kFormElemDate,   kFormElemString, kFormElemInteger, kFormElemString};

// A catalog of records "rec" with id and 9 more fields.
class RowsCatalog {
 public:
  RowsCatalog() {
    form_ = NewXdbBenchForm({{"id", kFieldTypes[0], false},
                             {"f1", kFieldTypes[1], false},
                             {"f2", kFieldTypes[2], false},
                             {"f3", kFieldTypes[3], false},
                             {"f4", kFieldTypes[4], false},
                             {"f5", kFieldTypes[5], false},
                             {"f6", kFieldTypes[6], false},
                             {"f7", kFieldTypes[7], false},
                             {"f8", kFieldTypes[8], false},
                             {"f9", kFieldTypes[9], false}},
                            &record_);
    char pattern[] = "/tmp/tarvo-xdb-rows-XXXXXX";
    if (mkdtemp(pattern) != nullptr) dir_ = pattern;
    path_ = dir_ + "/rows.xdb";
    storage_ = new XdbStorage(nullptr, form_);
    storage_->file_path = BmStr::FromText(path_.c_str());
    // The status is only stored, as a constructor can't return it. Benchmarks must test status()
    // before they use the storage.
    status_ = storage_->CreateNewFile();
  }
  ~RowsCatalog() {
    storage_->Release();
    // The form goes after the storage that was built on it.
    form_->Release();
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }

  // CreateNewFile's status.
  int status() const { return status_; }
  XdbStorage* storage() { return storage_; }
  XmFormElem* record() { return record_; }

  // A record with every field set; the text fields take text_length bytes.
  XmElem* NewRecord(int64_t id, size_t text_length) {
    // The caller owns the record and must release it. The loop pairs child i with kFieldTypes[i],
    // so the children must exist at once and stand in the order of the form.
    XmElem* record = Instantiate(record_, nullptr, 1);
    for (uint64_t i = 0; i < record->Children.count; ++i) {
      XmElem* field = record->Children[i];
      BmVariant value;
      switch (kFieldTypes[i]) {
        case kFormElemInteger:
          // Field 0 holds the id itself; the others differ by position. For id 12345, f3 is 12345
          // * 37 + 3 = 456768 and f8 is 456773.
          value.SetInteger(i == 0 ? id : id * 37 + static_cast<int64_t>(i));
          break;
        case kFormElemString:
          // The letter follows the field position: f1 is all b, f2 all c, f7 all h and f9 all j. A
          // new text_length therefore changes four fields at once.
          value.SetString(
              BmStr::FromText(std::string(text_length, static_cast<char>('a' + i)).c_str()));
          break;
        case kFormElemReal:
          // Eighths are exact in binary, so no rounding enters: 12345 gives 1543.125.
          value.SetReal(static_cast<double>(id) / 8.0);
          break;
        case kFormElemBool:
          value.SetBool(id % 2 == 0);
          break;
        default:
          // Only the date type gets here. Days stay within 1 to 28, so they are valid in any
          // month: id 12345 gives month 10 and day 26.
          value.SetDate(DateTime::Make(2024, 1 + static_cast<int>(id % 12),
                                       1 + static_cast<int>(id % 28), 12, 30));
      }
      (void)field->SetValue(value);
    }
    return record;
  }

 private:
  XmForm* form_ = nullptr;
  XmFormElem* record_ = nullptr;
  std::string dir_;
  std::string path_;
  XdbStorage* storage_ = nullptr;
  int status_ = 3;
};

// The row of one record in *row, checked once before timing.
XmElem* EncodedRecord(benchmark::State& state, RowsCatalog* catalog, BmBlock* row) {
  XmElem* record = catalog->NewRecord(12345, 12);
  // A failed create skips the encoding. The record is returned in either case, so the callers can
  // release it without a test.
  if (!XdbBenchFailed(state, "create", 0, catalog->status())) {
    (void)XdbBenchFailed(state, "encode", 12345,
                         catalog->storage()->WriteRowFields(row, record, nullptr));
  }
  return record;
}

void ReportRows(benchmark::State& state, const BmBlock& row) {
  // Takes the size left by the last encoding as the size of each row, which holds because one
  // unchanged record is encoded throughout.
  state.counters["bytes_per_row"] = static_cast<double>(row.size);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(row.size));
}

void BM_XdbRowEncode(benchmark::State& state) {
  RowsCatalog catalog;
  BmBlock row;
  XmElem* record = EncodedRecord(state, &catalog, &row);
  for (auto _ : state) {
    // Empties the block so that each pass encodes a single row and row.size, read by ReportRows,
    // stays the size of one row.
    row.size = 0;
    (void)catalog.storage()->WriteRowFields(&row, record, nullptr);
    benchmark::DoNotOptimize(row.data);
  }
  ReportRows(state, row);
  record->Release();
}
BENCHMARK(BM_XdbRowEncode);

void BM_XdbRowDecode(benchmark::State& state) {
  RowsCatalog catalog;
  BmBlock row;
  XmElem* record = EncodedRecord(state, &catalog, &row);
  for (auto _ : state) {
    // Creating and releasing the element are inside the timed loop, so the decode time includes
    // both.
    XmElem* back = Instantiate(catalog.record(), nullptr, 0);
    // A new reader for each pass, so that decoding starts again at the first byte of the row.
    XdbByteReader in(row.data, row.size);
    const int status = catalog.storage()->ReadRowFields(&in, back, nullptr, nullptr);
    // Released before the status is tested, so the break on failure leaves no element behind.
    back->Release();
    if (XdbBenchFailed(state, "decode", 12345, status)) break;
  }
  ReportRows(state, row);
  record->Release();
}
BENCHMARK(BM_XdbRowDecode);
BENCH_RATIO("BM_XdbRowDecode", "BM_XdbRowEncode");

// 100k inserts, then 100k updates whose text fields change by -8..+8 bytes.
void BM_XdbInsertThenUpdate(benchmark::State& state) {
  // Serves as the number of inserts and again as the number of updates.
  const int64_t n = state.range(0);
  double fill = 0;
  int64_t in_place = 0;
  int64_t moved = 0;
  for (auto _ : state) {
    RowsCatalog catalog;
    XdbStorage* storage = catalog.storage();
    if (XdbBenchFailed(state, "create", 0, catalog.status())) break;
    std::vector<IndexEntry> refs(static_cast<size_t>(n));
    // The present text length of each record. It must be kept because changes add up when a record
    // is updated more than once.
    std::vector<size_t> lengths(static_cast<size_t>(n), 12);
    bool failed = false;
    for (int64_t id = 1; !failed && id <= n; ++id) {
      XmElem* record = catalog.NewRecord(id, 12);
      failed = XdbBenchFailed(state, "insert", id,
                              storage->InsertRecordRow(record, nullptr, false, &refs[id - 1]));
      record->Release();
    }
    std::mt19937 random(7);
    in_place = moved = 0;
    for (int64_t step = 0; !failed && step < n; ++step) {
      // Drawn with replacement: some records are updated several times, and about 37% not at all.
      size_t i = random() % static_cast<size_t>(n);
      // The draw of 0 to 16 less 8 gives -8 to +8, so length 12 becomes 4 to 20. The sum is signed
      // because it can fall below zero: length 3 with draw 0 gives -5, which is raised to 1.
      lengths[i] = std::max<int64_t>(
          1, static_cast<int64_t>(lengths[i]) + static_cast<int64_t>(random() % 17) - 8);
      const int64_t id = static_cast<int64_t>(i) + 1;
      XmElem* record = catalog.NewRecord(id, lengths[i]);
      // Kept apart from refs[i] because the old block is still needed for the comparison below. A
      // row that stays in its block counts as in place, wherever it lies there.
      IndexEntry out;
      failed = XdbBenchFailed(state, "update", id,
                              storage->UpdateRecordRow(refs[i], record, nullptr, false, &out));
      record->Release();
      // Leaves before out is used, since a failed update gives no location to count or keep.
      if (failed) break;
      (out.block == refs[i].block ? in_place : moved) += 1;
      // The next update of this record must start from its new location.
      refs[i] = out;
    }
    if (failed || XdbBenchFailed(state, "flush", 0, storage->FlushAll())) break;
    uint64_t used = 0;
    // Sums the used bytes over the data blocks only, then divides by their full size. It has to
    // happen inside the loop, while this pass's catalog still exists.
    for (uint64_t k : storage->data_blocks) used += storage->block_table[k].used;
    fill = static_cast<double>(used) /
           static_cast<double>(storage->data_blocks.count * storage->block_size);
  }
  state.counters["fill_factor"] = fill;
  state.counters["updates_in_place"] = static_cast<double>(in_place);
  state.counters["updates_moved"] = static_cast<double>(moved);
  // The ratio is printed as 0.00 when no update moved, which avoids a division by zero.
  std::printf("rows: fill factor %.3f, in-place/moved updates %lld/%lld (%.2f)\n", fill,
              static_cast<long long>(in_place), static_cast<long long>(moved),
              moved == 0 ? 0.0 : static_cast<double>(in_place) / static_cast<double>(moved));
}
// One pass is enough, as it already holds 200,000 operations.
BENCHMARK(BM_XdbInsertThenUpdate)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

// FlushAll after 1, 100 and 10,000 changed records of a 10,000-record
// catalog: the blocks written and the time of the flush alone, with the
// blocks and microseconds per change.
void BM_XdbFlushAfterChanges(benchmark::State& state) {
  const int64_t changes = state.range(0);
  const int64_t n = 10000;
  double blocks = 0;
  for (auto _ : state) {
    // Keeps the 10,000 inserts, the first flush and the updates out of the measured time.
    state.PauseTiming();
    RowsCatalog catalog;
    XdbStorage* storage = catalog.storage();
    bool failed = XdbBenchFailed(state, "create", 0, catalog.status());
    std::vector<IndexEntry> refs(static_cast<size_t>(n));
    for (int64_t id = 1; !failed && id <= n; ++id) {
      XmElem* record = catalog.NewRecord(id, 12);
      failed = XdbBenchFailed(state, "insert", id,
                              storage->InsertRecordRow(record, nullptr, false, &refs[id - 1]));
      record->Release();
    }
    // Writes out the inserts first, so that the timed flush has only the later changes to write.
    failed = failed || XdbBenchFailed(state, "flush", 0, storage->FlushAll());
    std::mt19937 random(11);
    for (int64_t step = 0; !failed && step < changes; ++step) {
      // Also drawn with replacement: 10,000 changes touch only about 6,320 different records, so
      // blocks per change falls as changes meet in the same rows and blocks.
      size_t i = random() % static_cast<size_t>(n);
      const int64_t id = static_cast<int64_t>(i) + 1;
      // Same id and text length as the stored record, so the update doesn't change the size of the
      // row.
      XmElem* record = catalog.NewRecord(id, 12);
      failed = XdbBenchFailed(state, "update", id,
                              storage->UpdateRecordRow(refs[i], record, nullptr, false, &refs[i]));
      record->Release();
    }
    if (failed) break;
    // The storage counts blocks from its creation; the difference below is this flush alone.
    uint64_t before = storage->blocks_written;
    state.ResumeTiming();
    const int flushed = storage->FlushAll();
    state.PauseTiming();
    if (XdbBenchFailed(state, "flush", 0, flushed)) break;
    // Each pass overwrites the last. The seed is set anew in every pass, so all three make the
    // same changes.
    blocks = static_cast<double>(storage->blocks_written - before);
    state.ResumeTiming();
  }
  state.counters["blocks_written"] = blocks;
  state.counters["blocks_per_change"] = blocks / static_cast<double>(changes);
  std::printf("flush after %lld changes: %.0f blocks, %.3f blocks per change\n",
              static_cast<long long>(changes), blocks, blocks / static_cast<double>(changes));
}
// The pass count is fixed because the library would otherwise repeat such a short flush many
// times, rebuilding the whole catalog for each one.
BENCHMARK(BM_XdbFlushAfterChanges)
    ->Arg(1)
    ->Arg(100)
    ->Arg(10000)
    ->Iterations(3)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
