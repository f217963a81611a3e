/*
 * Turns a numeric error code into a readable sentence, by one of two independent routes.
 * Windows-style codes are looked up in a fixed table, after a result code that wraps one has been
 * reduced to its low 16 bits. Values of errno go to the C library instead. Both routes end in the
 * same numbered fallback when no text is found, so a caller gets a message for any number. The
 * numberings overlap, so the caller must know which kind of code it holds.
 */
#include "host/system_error_text.h"

#include <cstdio>
#include <cstring>

namespace {

struct CodeText {
  int64_t code;
  const char* text;
};

// The codes that the platform stand-ins and the automation layer hand to
// StatusFromWin32Error beyond the few it maps to statuses itself.
constexpr CodeText kWindowsCodeTexts[] = {
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {13, "The data is invalid."},
    {14, "Not enough memory resources are available to complete this operation."},
    {15, "The system cannot find the drive specified."},
    {19, "The media is write protected."},
    {21, "The device is not ready."},
    {29, "The system cannot write to the specified device."},
    {30, "The system cannot read from the specified device."},
    {32, "The process cannot access the file because it is being used by another process."},
    {33,
     "The process cannot access the file because another process has locked a portion of "
     "the file."},
    {38, "Reached the end of the file."},
    {39, "The disk is full."},
    {50, "The request is not supported."},
    {53, "The network path was not found."},
    {80, "The file exists."},
    {87, "The parameter is incorrect."},
    {109, "The pipe has been ended."},
    {112, "There is not enough space on the disk."},
    {122, "The data area passed to a system call is too small."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {145, "The directory is not empty."},
    {183, "Cannot create a file when that file already exists."},
    {206, "The filename or extension is too long."},
    {232, "The pipe is being closed."},
    {267, "The directory name is invalid."},
    {1060, "The specified service does not exist as an installed service."},
    {1073, "The specified service already exists."},
    {1223, "The operation was canceled by the user."},
    {1460, "This operation returned because the timeout period expired."},
    {10048,
     "Only one usage of each socket address (protocol/network address/port) is normally "
     "permitted."},
    {10054, "An existing connection was forcibly closed by the remote host."},
    {10060,
     "A connection attempt failed because the connected party did not properly respond "
     "after a period of time."},
    {10061, "No connection could be made because the target machine actively refused it."},
};

// Keeps bits 16 to 31 only. A result code held as a negative 32-bit number and widened to 64 bits
// has its upper half set, and the mask drops that half, so it still matches the facility.
constexpr int64_t kWin32ResultMask = 0xFFFF0000LL;
constexpr int64_t kWin32ResultFacility = 0x80070000LL;  // a Windows code as a result code

BmStr Unknown(int64_t code) {
  // The longest result is 33 characters, 13 of prefix and 20 for the lowest 64-bit number, so
  // nothing is cut off.
  char buffer[48];
  snprintf(buffer, sizeof(buffer), "System error %lld", static_cast<long long>(code));
  return BmStr::FromText(buffer);
}

}  // namespace

BmStr GetSystemErrorText(int64_t code, void* /*module*/) {
  int64_t plain = code;
  // 0x80070005 and its signed form -2147024891 both become 5, "Access is denied."; a plain 5
  // passes through unchanged.
  if ((code & kWin32ResultMask) == kWin32ResultFacility) plain = code & 0xFFFF;
  for (const CodeText& entry : kWindowsCodeTexts) {
    if (entry.code == plain) return BmStr::FromText(entry.text);
  }
  // Reports the code as it came, not the reduced one: 0x80070007 has no entry and gives "System
  // error 2147942407".
  return Unknown(code);
}

BmStr GetErrnoText(int64_t error_number) {
  char buffer[256];
  const char* text = nullptr;
  // Zero, negative and large values skip the library call, which also keeps the cast to int from
  // changing the number.
  if (error_number > 0 && error_number < 4096) {
    // This form of strerror_r returns the text and may leave the buffer untouched, so only the
    // returned pointer is read.
    text = strerror_r(static_cast<int>(error_number), buffer, sizeof(buffer));
  }
  // The 13 characters compared are the fixed front of the library's answer for a number it does
  // not know; the number after them is ignored.
  if (text == nullptr || text[0] == 0 || strncmp(text, "Unknown error", 13) == 0) {
    return Unknown(error_number);
  }
  return BmStr::FromText(text);
}
