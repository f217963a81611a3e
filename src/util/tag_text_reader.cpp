/*
 * Loads a whole text into memory and provides the steps for walking it: taking a run up to the
 * next '<', skipping white space and counting lines. ReadStreamText() and ReplaceText() set the
 * text but leave Line and the token fields alone, so RewindText() has to follow before reading, or
 * the token could still point into the former text.
 */
#include "util/tag_text_reader.h"

#include <cstring>
#include <utility>

#include "base/char_tables.h"
#include "base/t_file.h"

namespace {

// The text of a reader that holds none. Its end index is 0, so no reader
// ever writes into it.
char empty_text[1] = {0};

}  // namespace

TagTextReader::TagTextReader(bool report_text, uint64_t code_page)
    : ReportText(report_text), CodePage(code_page), text_(empty_text) {}

TagTextReader::~TagTextReader() = default;

int TagTextReader::ReadStreamText(TFile* stream, bool empty_size_is_end) {
  // The reader lets go of the old text before its block is refilled, so an early return leaves a
  // valid empty text.
  text_ = empty_text;
  end_ = 0;
  position_ = 0;
  block_.size = 0;
  uint64_t size = 0;
  // The largest size is excluded because size + 1, the room for the closing zero, would wrap to 0.
  if (stream->GetStreamSize(&size) == 0 && size < UINT64_MAX) {
    if (int status = block_.Reserve(size + 1)) return status;
    uint64_t got = 0;
    while (got < size) {
      uint64_t count = 0;
      int status = stream->Read(block_.data + got, size - got, &count);
      if (status == 7) break;
      if (status != 0) return status;
      got += count;
    }
    if (empty_size_is_end && size != 0 && got == 0) return 7;
    block_.size = got;
  } else {
    if (int status = stream->ReadAllTo(&block_)) return status;
  }
  uint64_t count = 0;
  if (int status = block_.Write("", 1, &count)) return status;
  text_ = reinterpret_cast<char*>(block_.data);
  // end_ leaves out the closing zero, so text_[end_] can be read and is 0.
  end_ = block_.size - 1;
  return 0;
}

int TagTextReader::ReplaceText(const char* bytes, uint64_t n) {
  BmBlock replacement;
  uint64_t count = 0;
  if (int status = replacement.Reserve(n + 1)) return status;
  (void)replacement.Write(bytes, n, &count);  // room was reserved
  (void)replacement.Write("", 1, &count);
  // The copy is complete before the swap, so bytes may point into the present text, and a failed
  // reservation changes nothing.
  std::swap(block_.data, replacement.data);
  std::swap(block_.size, replacement.size);
  std::swap(block_.capacity, replacement.capacity);
  text_ = reinterpret_cast<char*>(block_.data);
  end_ = n;
  return 0;
}

void TagTextReader::RewindText() {
  position_ = 0;
  Line = 0;
  TagName = BmStr::kEmptyText;
  HasContent = false;
  AttrCount = 0;
  TokenKind = 0;
  token_text_ = text_;
  token_length_ = 0;
}

bool TagTextReader::TakeTextRun() {
  char* run = text_ + position_;
  const void* lt = memchr(run, '<', end_ - position_);
  const uint64_t run_length =
      lt != nullptr ? static_cast<uint64_t>(static_cast<const char*>(lt) - run) : end_ - position_;
  // For a, a zero byte, b and then "<p>", the token becomes "a b" with length 3, and the position
  // stops on '<'.
  for (char* zero = static_cast<char*>(memchr(run, 0, run_length)); zero != nullptr;
       zero = static_cast<char*>(memchr(zero, 0, run + run_length - zero))) {
    *zero = ' ';
  }
  Line += CountLineFeeds(run, run_length);
  token_text_ = run;
  token_length_ = run_length;
  position_ += run_length;
  return lt != nullptr;
}

uint64_t TagTextReader::CountLineFeeds(const char* p, uint64_t n) {
  uint64_t lines = 0;
  for (uint64_t i = 0; i < n; ++i) lines += p[i] == '\n';
  return lines;
}

void TagTextReader::SkipSpace() {
  while (position_ < end_ && IsSpaceByte(static_cast<uint8_t>(text_[position_]))) {
    Line += text_[position_] == '\n';
    ++position_;
  }
}
