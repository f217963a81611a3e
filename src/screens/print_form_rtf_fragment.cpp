#include "screens/print_form_rtf_fragment.h"

#include <cstring>

#include "base/t_null_file.h"
#include "base/t_read_buf_file.h"
#include "screens/print_form.h"
#include "util/rtf_token_reader.h"

namespace {

constexpr int32_t kMappedFonts = 16;
constexpr int32_t kCyrillicCharset = 204;

bool IsWord(const RtfTokenReader& r, const char* word) {
  return std::strcmp(r.text.Text(), word) == 0;
}

bool IsNameBlank(char c) { return c == 0 || std::strchr(" \t\r\n\v\f", c) != nullptr; }

// The run without surrounding blanks and one final ';' ("Arial ;" keeps
// its inner blank).
std::string FontNameOf(const BmStr& run) {
  const char* text = run.Text();
  uint64_t begin = 0;
  uint64_t end = run.length;
  while (begin < end && IsNameBlank(text[begin])) ++begin;
  while (end > begin && IsNameBlank(text[end - 1])) --end;
  if (end > begin && text[end - 1] == ';') --end;
  return std::string(text + begin, end - begin);
}

// One pass over a fragment. Collecting fonts is the same pass written to
// nowhere, so both see the font table alike.
class FragmentMerger {
 public:
  FragmentMerger(PrintFormDoc* doc, TFile* out) : doc_(*doc), out_(out) {
    for (int64_t& position : map_) position = -1;
  }

  void Run(const std::string& fragment) {
    TReadBufFile source(fragment.data(), fragment.size());
    RtfTokenReader reader(&source);
    while (reader.Next() == 0) Take(&reader);
    for (; open_ > 0; --open_) out_->WriteCStr("}");
  }

 private:
  void Take(RtfTokenReader* r) {
    if (skipping_) {
      if (r->kind == kRtfGroupEnd && r->depth < skip_depth_) {
        skipping_ = false;
        Emit(*r);
      }
      return;
    }
    switch (r->kind) {
      case kRtfControlWord:
        TakeWord(r);
        return;
      case kRtfGroupEnd:
        TakeGroupEnd(*r);
        return;
      case kRtfText:
        if (in_entry_) {
          TakeFontName(*r);
          return;
        }
        break;
      default:
        break;
    }
    Emit(*r);
  }

  void TakeWord(RtfTokenReader* r) {
    if (IsWord(*r, "stylesheet") || IsWord(*r, "colortbl")) {
      skipping_ = true;
      skip_depth_ = r->depth;
      return;
    }
    if (IsWord(*r, "fonttbl")) {
      in_table_ = true;
      table_level_ = r->depth - 1;
    } else if (IsWord(*r, "f") && in_table_) {
      in_entry_ = true;
      entry_level_ = r->depth - 1;
      entry_font_ = r->has_parameter ? r->parameter : -1;
      foreign_ = false;
      return;
    } else if (IsWord(*r, "s") || IsWord(*r, "cs") || IsWord(*r, "cf")) {
      return;
    } else if (IsWord(*r, "f")) {
      if (r->has_parameter && r->parameter >= 0 && r->parameter < kMappedFonts &&
          map_[r->parameter] >= 0) {
        r->parameter = static_cast<int32_t>(map_[r->parameter] + 1);
      }
    } else if (IsWord(*r, "fcharset") && in_entry_) {
      if (r->has_parameter && r->parameter != kCyrillicCharset) foreign_ = true;
    }
    Emit(*r);
  }

  void TakeGroupEnd(const RtfTokenReader& r) {
    bool write = !in_entry_;
    if (in_entry_ && r.depth <= entry_level_) {
      in_entry_ = false;
      write = true;
    }
    // A table whose entries are not grouped ends its last entry here.
    if (in_table_ && r.depth <= table_level_) {
      in_table_ = false;
      in_entry_ = false;
      write = true;
    }
    if (write) Write(r);
  }

  void TakeFontName(const RtfTokenReader& r) {
    if (foreign_ || r.depth != entry_level_ + 1) return;
    uint64_t position = 0;
    // Past the form's font limit the font stays unmapped.
    if (doc_.InternFontName(FontNameOf(r.text), &position) != 0) return;
    if (entry_font_ >= 0 && entry_font_ < kMappedFonts) {
      map_[entry_font_] = static_cast<int64_t>(position);
    }
  }

  // Tokens inside a font entry are left out.
  void Emit(const RtfTokenReader& r) {
    if (!in_entry_) Write(r);
  }

  void Write(const RtfTokenReader& r) {
    if (r.kind == kRtfGroupStart) ++open_;
    if (r.kind == kRtfGroupEnd) {
      if (open_ == 0) return;
      --open_;
    }
    // A dropped word may have carried the blank that ended the word before
    // the text: after "\f0\cf1 2" lost its "\cf1 " the 2 would join the font number.
    if (r.kind == kRtfText && bare_word_) out_->WriteCStr(" ");
    r.WriteToken(out_);
    bare_word_ = r.kind == kRtfControlWord && !r.blank;
  }

  PrintFormDoc& doc_;
  TFile* out_;
  int64_t map_[kMappedFonts];
  uint64_t open_ = 0;       // groups written and not yet closed
  bool bare_word_ = false;  // the last token written is a word without its blank
  bool skipping_ = false;
  int32_t skip_depth_ = 0;
  bool in_table_ = false;
  int32_t table_level_ = 0;
  bool in_entry_ = false;
  int32_t entry_level_ = 0;
  int32_t entry_font_ = -1;
  bool foreign_ = false;
};

}  // namespace

void CollectRtfFragmentFonts(PrintFormDoc* doc, const std::string& fragment) {
  TNullFile nowhere;
  FragmentMerger(doc, &nowhere).Run(fragment);
}

void WriteRtfFragment(PrintFormDoc* doc, const std::string& fragment, TFile* out) {
  FragmentMerger(doc, out).Run(fragment);
}
