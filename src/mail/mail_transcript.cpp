/*
 * Copies mail dialogue to one named log, as lines in the log's own format or as raw bytes appended
 * to its file.
 */
#include "mail/mail_transcript.h"

#include "base/log_registry.h"
#include "base/runtime_hooks.h"

bool IsMailTranscriptOn() { return FindLog(kMailTranscriptLog) != nullptr; }

void WriteMailTranscriptLine(std::string_view text) {
  // The copy supplies the terminating zero that a view may lack.
  std::string line(text.substr(0, text.find('\0')));
  WriteLogLine(kMailTranscriptLog, line.c_str(), 0);
}

void WriteMailTranscriptBytes(const void* bytes, uint64_t length) {
  if (length == 0) return;
  if (LogRef record = FindLog(kMailTranscriptLog)) {
    (void)AppendLogFile(*record, static_cast<const char*>(bytes), length);  // diagnostics only
  }
}

std::string MaskedMailLine(std::string_view keep) { return std::string(keep) + " ***"; }
