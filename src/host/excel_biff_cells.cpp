// Boolean and error cells of a binary workbook, which libfreexl hands out
// as plain integers: found here by walking the workbook stream itself.
//
// The compound file (little-endian throughout):
//   header, 512 bytes: signature D0 CF 11 E0 A1 B1 1A E1; at 0x1E the sector
//     size as a power of two; 0x20 the mini sector size likewise; 0x2C the
//     number of FAT sectors; 0x30 the first directory sector; 0x38 the
//     cut-off below which a stream lives in the mini stream; 0x3C the first
//     mini FAT sector; 0x44 the first DIFAT sector; 0x48 the DIFAT sector
//     count; 0x4C the first 109 FAT sector numbers.
//   sector n starts at (n + 1) * sector size; a FAT entry gives the next
//     sector of a chain (values >= 0xFFFFFFFA end it).
//   DIFAT sectors hold further FAT sector numbers, the last slot the next
//     DIFAT sector.
//   directory entries, 128 bytes: UTF-16 name (64 bytes), its length in
//     bytes at 0x40, type at 0x42 (2 stream, 5 root), first sector at 0x74,
//     size at 0x78. The root's chain is the mini stream, cut in 64-byte
//     mini sectors chained by the mini FAT.
// The workbook stream ("Workbook", or "Book" before BIFF8) is a list of
// records: type (2 bytes), length (2 bytes), data. BOUNDSHEET (0x85) gives
// each sheet's BOF offset (data 0..3) and kind (data 5, 0 a worksheet); BOF
// (0x809) and EOF (0x0A) bracket a substream, nested for embedded charts;
// BOOLERR (0x205) is row, column, style (2 bytes each), value, error flag;
// FORMULA (0x06) carries its cached result in data 6..13, a bool (first
// byte 1) or error (first byte 2) with the value in its third byte when the
// last two bytes are FF FF.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/thread_error.h"
#include "host/excel_workbook.h"

namespace {

constexpr uint32_t kEndOfChain = 0xFFFFFFFA;
constexpr uint64_t kMaxFileBytes = 1ull << 30;

uint32_t U32(const std::string& bytes, uint64_t at) {
  if (at + 4 > bytes.size()) return kEndOfChain;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint16_t U16(const std::string& bytes, uint64_t at) {
  if (at + 2 > bytes.size()) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

class CompoundFile {
 public:
  explicit CompoundFile(std::string bytes) : file_(std::move(bytes)) {}

  // The named stream at the root (ASCII name, any case); false when the
  // file is damaged or lacks it.
  bool ReadStream(const char* const* names, std::string* out) {
    if (file_.size() < 512) return false;
    const uint16_t shift = U16(file_, 0x1E);
    if (shift < 7 || shift > 16) return false;
    sector_size_ = 1u << shift;
    if (!ReadFat()) return false;
    std::string directory;
    if (!ReadChain(fat_, U32(file_, 0x30), &directory)) return false;
    const uint32_t cutoff = U32(file_, 0x38);
    std::string mini_stream;
    std::vector<uint32_t> mini_fat;
    for (uint64_t at = 0; at + 128 <= directory.size(); at += 128) {
      const uint8_t type = static_cast<uint8_t>(directory[at + 0x42]);
      const uint32_t start = U32(directory, at + 0x74);
      const uint32_t size = U32(directory, at + 0x78);
      if (type == 5 && at == 0) {
        if (!ReadChain(fat_, start, &mini_stream)) return false;
        std::string table;
        if (!ReadChain(fat_, U32(file_, 0x3C), &table)) return false;
        for (uint64_t i = 0; i + 4 <= table.size(); i += 4) mini_fat.push_back(U32(table, i));
      }
      if (type != 2 || !NameIsOneOf(directory, at, names)) continue;
      if (size < cutoff) {
        if (!ReadMiniChain(mini_fat, mini_stream, start, out)) return false;
      } else if (!ReadChain(fat_, start, out)) {
        return false;
      }
      if (out->size() < size) return false;
      out->resize(size);
      return true;
    }
    return false;
  }

 private:
  static bool NameIsOneOf(const std::string& directory, uint64_t at, const char* const* names) {
    const uint16_t bytes = U16(directory, at + 0x40);
    if (bytes < 2 || bytes > 64) return false;
    std::string name;
    for (uint16_t i = 0; i + 2 < bytes; i += 2) {
      const uint16_t unit = U16(directory, at + i);
      name += static_cast<char>(unit < 0x80 ? unit : '?');
    }
    for (; *names != nullptr; ++names) {
      if (name.size() == strlen(*names) &&
          std::equal(name.begin(), name.end(), *names,
                     [](char a, char b) { return tolower(a) == tolower(b); })) {
        return true;
      }
    }
    return false;
  }

  uint64_t SectorAt(uint32_t sector) const { return (uint64_t{sector} + 1) * sector_size_; }

  bool ReadFat() {
    std::vector<uint32_t> fat_sectors;
    const uint32_t count = U32(file_, 0x2C);
    for (uint32_t i = 0; i < 109 && fat_sectors.size() < count; ++i) {
      fat_sectors.push_back(U32(file_, 0x4C + 4 * i));
    }
    uint32_t difat = U32(file_, 0x44);
    const uint32_t per_sector = sector_size_ / 4 - 1;
    for (uint32_t hops = 0; difat < kEndOfChain && fat_sectors.size() < count; ++hops) {
      if (hops > count || SectorAt(difat) + sector_size_ > file_.size()) return false;
      for (uint32_t i = 0; i < per_sector && fat_sectors.size() < count; ++i) {
        fat_sectors.push_back(U32(file_, SectorAt(difat) + 4 * i));
      }
      difat = U32(file_, SectorAt(difat) + 4 * per_sector);
    }
    for (uint32_t sector : fat_sectors) {
      if (SectorAt(sector) + sector_size_ > file_.size()) return false;
      for (uint32_t i = 0; i < sector_size_ / 4; ++i) {
        fat_.push_back(U32(file_, SectorAt(sector) + 4 * i));
      }
    }
    return true;
  }

  // A chain of whole sectors; false when it leaves the file or loops.
  bool ReadChain(const std::vector<uint32_t>& fat, uint32_t sector, std::string* out) const {
    out->clear();
    for (size_t hops = 0; sector < kEndOfChain; ++hops) {
      if (hops > fat.size() || sector >= fat.size()) return false;
      if (SectorAt(sector) + sector_size_ > file_.size()) return false;
      out->append(file_, SectorAt(sector), sector_size_);
      sector = fat[sector];
    }
    return true;
  }

  static bool ReadMiniChain(const std::vector<uint32_t>& mini_fat, const std::string& mini_stream,
                            uint32_t sector, std::string* out) {
    out->clear();
    for (size_t hops = 0; sector < kEndOfChain; ++hops) {
      if (hops > mini_fat.size() || sector >= mini_fat.size()) return false;
      if ((uint64_t{sector} + 1) * 64 > mini_stream.size()) return false;
      out->append(mini_stream, uint64_t{sector} * 64, 64);
      sector = mini_fat[sector];
    }
    return true;
  }

  std::string file_;
  uint32_t sector_size_ = 512;
  std::vector<uint32_t> fat_;
};

// Walks the records; cells of worksheets only, by their sheet's position
// among the worksheets.
void CollectCells(const std::string& stream, std::vector<ExcelBiffCell>* out) {
  std::vector<uint32_t> worksheet_offsets;
  std::vector<int64_t> open;  // the sheet of each open substream, -1 for others
  for (uint64_t at = 0; at + 4 <= stream.size();) {
    const uint16_t type = U16(stream, at);
    const uint16_t length = U16(stream, at + 2);
    const uint64_t data = at + 4;
    if (data + length > stream.size()) break;
    if (type == 0x0085 && length >= 6 && static_cast<uint8_t>(stream[data + 5]) == 0) {
      worksheet_offsets.push_back(U32(stream, data));
    } else if (type == 0x0809) {
      auto it = std::find(worksheet_offsets.begin(), worksheet_offsets.end(), at);
      open.push_back(it == worksheet_offsets.end() ? -1 : it - worksheet_offsets.begin());
    } else if (type == 0x000A) {
      if (!open.empty()) open.pop_back();
    } else if (!open.empty() && open.back() >= 0 && length >= 8 &&
               (type == 0x0205 ||
                (type == 0x0006 && length >= 14 && U16(stream, data + 12) == 0xFFFF))) {
      const uint64_t value = data + 6;
      const uint8_t first = static_cast<uint8_t>(stream[value]);
      bool is_error = false;
      uint8_t code = 0;
      if (type == 0x0205) {
        code = first;
        is_error = stream[value + 1] != 0;
      } else if (first == 1 || first == 2) {
        code = static_cast<uint8_t>(stream[value + 2]);
        is_error = first == 2;
      } else {
        at = data + length;
        continue;  // a text or empty result, which libfreexl reads itself
      }
      ExcelBiffCell cell;
      cell.sheet = static_cast<uint32_t>(open.back());
      cell.row = U16(stream, data) + 1u;
      cell.column = U16(stream, data + 2) + 1u;
      cell.is_error = is_error;
      cell.value = is_error ? 2000 + code : (code != 0 ? 1 : 0);
      out->push_back(cell);
    }
    at = data + length;
  }
}

}  // namespace

int ReadBiffBoolErrCells(const char* system_path, std::vector<ExcelBiffCell>* out) {
  std::ifstream in(system_path, std::ios::binary);
  std::string bytes;
  if (in) {
    in.seekg(0, std::ios::end);
    const auto size = static_cast<uint64_t>(in.tellg());
    if (size > kMaxFileBytes) return RaiseError("the workbook file is too large");
    in.seekg(0);
    bytes.resize(size);
    in.read(bytes.data(), static_cast<std::streamsize>(size));
  }
  if (!in) return RaiseError("the workbook file cannot be read");
  static const char* const kNames[] = {"Workbook", "Book", nullptr};
  std::string stream;
  if (!CompoundFile(std::move(bytes)).ReadStream(kNames, &stream)) {
    return RaiseError("the workbook stream is damaged");
  }
  CollectCells(stream, out);
  return 0;
}
