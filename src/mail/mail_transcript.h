// The mail transcript: the named log "mail_trans" that every mail protocol
// client copies its dialogue to. Written only while the log is registered;
// otherwise every write does nothing. Any thread; lines of several clients
// interleave.
//
// Secrets never reach it: callers pass the masked form of a login line
// (MaskedMailLine), so an administrator sees which command ran but not
// the password, not even in Base64.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

inline constexpr char kMailTranscriptLog[] = "mail_trans";
inline constexpr char kTlsFromStartMarker[] = "--------- SSL mode ---------";
inline constexpr char kTlsUpgradeMarker[] = "--------- SSL mode enabled ---------";

bool IsMailTranscriptOn();
// One time-stamped line (the log's format); text up to its first zero byte.
void WriteMailTranscriptLine(std::string_view text);
// Bytes appended to the log's current file as they are.
void WriteMailTranscriptBytes(const void* bytes, uint64_t length);

// keep (the command word, "A001 LOGIN", "PASS") followed by " ***".
std::string MaskedMailLine(std::string_view keep);
