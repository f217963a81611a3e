// The work periods: wherever two dates follow each other a work item
// begins, and the words up to the next period are its comment.
#include <cstring>
#include <string>

#include "resume/cv_text.h"
#include "util/date_text.h"

int CvText::ParseDateAt(uint64_t index, DateTime* date, uint64_t* consumed) const {
  const CvToken& first = Tokens[index];
  if (memchr(first.Text.Text(), '.', first.Text.length) != nullptr) {
    *consumed = 1;
    return ParseFreeDateText(first.Text.Text(), date);
  }
  std::string joined = " ";
  uint64_t count = 0;
  for (uint64_t i = index; i < Tokens.size() && count < 3; ++i, ++count) {
    const CvToken& token = Tokens[i];
    if (AllDigits(token.Text)) break;  // a lone number, such as a year, is no date here
    joined.append(token.Text.Text(), token.Text.length);
    if (token.Punct != 0) joined.push_back(token.Punct);
  }
  if (count == 0) return 3;
  *consumed = count;
  return ParseFreeDateText(joined.c_str(), date);
}

void CvText::ExtractWorkPeriods() {
  const uint64_t count = Tokens.size();
  // The comment grows in a string of its own and is stored when its item
  // is complete, so a long comment costs linear time.
  std::string comment;
  bool has_item = false;
  auto store_comment = [&] {
    if (has_item) (void)WorkItems.back().Comment.AssignBytes(comment.data(), comment.size());
    comment.clear();
  };
  for (uint64_t p = 0; p < count;) {
    DateTime start;
    DateTime end;
    uint64_t c1 = 0;
    uint64_t c2 = 0;
    uint64_t b = 0;
    bool period = ParseDateAt(p, &start, &c1) == 0 && (b = p + c1) < count;
    if (period && strcmp(Tokens[b].Text.Text(), "-") == 0) period = ++b < count;
    if (period && ParseDateAt(b, &end, &c2) == 0) {
      if (b + c2 >= count) break;  // a period that ends the text is no work item
      store_comment();
      CvWorkItem item;
      item.StartDate = start;
      item.EndDate = end;
      item.HasEndDate = true;
      WorkItems.push_back(std::move(item));
      has_item = true;
      p = b + c2;
      continue;
    }
    if (has_item) {
      if (!comment.empty()) comment.push_back(' ');
      comment.append(Tokens[p].Text.Text(), Tokens[p].Text.length);
      if (Tokens[p].Punct != 0) comment.push_back(Tokens[p].Punct);
    }
    ++p;
  }
  store_comment();
}
