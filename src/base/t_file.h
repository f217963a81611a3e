// TFile: the one byte-stream abstraction of the server.
//
// Every source or sink of bytes (memory blocks, caches and bounded views of
// other streams, files, connections) is a TFile. A stream is
// reference-counted: its creator holds the first reference and Close
// consumes the caller's reference after the class's closing work. A stream
// that wraps another holds one reference to it.
//
// Statuses: 0 success, 3 not supported, 5 out of memory, 6 disk full, 7 end
// of data (and a full fixed-size sink); others come from the operating
// system. In front of every stream sits a push-back buffer: Read serves
// pushed-back bytes (most recent first) before the source.
//
// The status field holds the result of the latest write made through the
// write helpers, so that a caller writing a series of pieces checks once at
// the end.
//
// One thread at a time per stream; only the reference count is atomic.
#pragma once

#include <cstdint>

#include "base/bm_object.h"
#include "base/bm_str.h"
#include "base/date_time.h"

class BmBlock;

class TFile : public BmObject {
 public:
  TFile() = default;
  ~TFile() override;

  // Scripts call the stream methods (stream_methods.h) on every stream.
  [[nodiscard]] int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                               const JsSourcePos& position, BmVariant* result) override;
  bool HasMember(uint64_t atom, bool* is_method) override;
  bool IsStream() override { return true; }

  // Closing work of the class, then releases the caller's reference: the
  // pointer must not be used after a successful Close.
  [[nodiscard]] virtual int Close();
  // Closes an underlying connection without releasing the object.
  [[nodiscard]] virtual int CloseHandle() { return 0; }
  virtual bool ReservedQuery() { return true; }
  [[nodiscard]] virtual int FlushOutput() { return 0; }
  // Puts n bytes back in front of the stream; 5 when the buffer cannot grow.
  [[nodiscard]] virtual int PushBack(const void* bytes, uint64_t n);
  // The byte size (BmObject::GetSize is the element count of arrays).
  [[nodiscard]] virtual int GetStreamSize(uint64_t* size);
  [[nodiscard]] virtual int GetSize64(uint64_t* size) { return GetStreamSize(size); }
  [[nodiscard]] virtual int SetSize(uint64_t size);
  [[nodiscard]] virtual int SetSize64(uint64_t size) { return SetSize(size); }
  // Origin 0 counts from the start, 1 from the current position, 2 from the end.
  [[nodiscard]] virtual int SetIOPos(int64_t offset, int origin);
  // Prepares room for n more bytes where the sink can.
  [[nodiscard]] virtual int Reserve(uint64_t n);
  virtual bool CanSetPosition() { return false; }
  [[nodiscard]] virtual int SetPosition(uint64_t position);
  // True when the unread bytes lie in memory: their address and count,
  // without consuming them.
  virtual bool GetDirectBuffer(const uint8_t** data, uint64_t* length);
  // True with the size when GetStreamSize succeeds.
  virtual bool IsSizeKnown(uint64_t* size);
  // At most n bytes from the source, ignoring the push-back buffer: 0 with a
  // count of at least 1, 7 with a count of 0 at the end, another status on
  // failure. Fewer bytes than asked do not mean the end.
  [[nodiscard]] virtual int ReadRaw(void* buffer, uint64_t n, uint64_t* count) = 0;
  // 0 with count n when everything was written; otherwise a failure with the
  // count the sink took.
  [[nodiscard]] virtual int Write(const void* bytes, uint64_t n, uint64_t* count) = 0;

  // The read every consumer uses: pushed-back bytes first. When fewer bytes
  // are pushed back than asked, only those are returned (the source is read
  // by the next call).
  [[nodiscard]] int Read(void* buffer, uint64_t n, uint64_t* count);
  // Bytes pushed back and not read again: a reader that waits on the source
  // first takes these.
  uint64_t pushed_back() const { return push_back_length_; }
  // True when a wait for the next bytes may watch the socket below alone:
  // nothing read is held here unread and nothing written waits here. A
  // stream that cannot tell answers false.
  virtual bool CanWaitOnSocket() const { return false; }
  // Exactly n bytes or the first failing status (7 when the data ends early;
  // the bytes read stay in the buffer).
  [[nodiscard]] int ReadExact(void* buffer, uint64_t n);
  // Reads and discards up to n bytes; the end of data is not a failure.
  [[nodiscard]] int Skip(uint64_t n);
  using BmObject::Skip;  // the enumeration step
  // Appends the rest of the stream to the destination.
  [[nodiscard]] int ReadAllTo(TFile* destination);
  // The rest of the stream as a string; with use_size the string is
  // allocated once from GetStreamSize and 7 means fewer bytes came.
  [[nodiscard]] int ReadAllToStr(BmStr* text, bool use_size);
  // The next line without its LF and one CR before it; 7 at the end.
  [[nodiscard]] int ReadLine(BmStr* line);
  // The bytes up to the next zero byte; 7 when the data ends first (the
  // text keeps the bytes read).
  [[nodiscard]] int ReadZStr(BmStr* text);
  // 4 bytes, byte 0 the least significant.
  [[nodiscard]] int ReadUInt32LE(uint64_t* value);

  // Write helpers: each records its Write result in `status`.
  [[nodiscard]] int WriteUInt64BE(uint64_t value);
  // Year (2 bytes, big-endian), month, day, hour, minute, second; the flags
  // byte is not written. Stops at the first failing write.
  void WriteDateTime(DateTime value);
  TFile* WriteDecimal16(uint16_t value);
  TFile* WriteDecimal(uint64_t value);
  TFile* WriteCStr(const char* text);
  TFile* WriteCrLf();
  // TAB, LF, CR, '"' and '\' become backslash pairs.
  void WriteEscaped(const char* text);

  // Base64 between streams and blocks (base64.cpp). Encoding reads to the
  // end; lines of 60 characters ended by CR LF when line_breaks is set.
  [[nodiscard]] int EncodeBase64To(BmBlock* block, bool line_breaks);
  // Decodes until the first byte outside the alphabet and the blanks, which
  // stays in the stream; consumed counts the characters taken. 13 when the
  // last group holds a single character.
  [[nodiscard]] int DecodeBase64To(BmBlock* block, uint64_t* consumed);

  int32_t status = 0;

 protected:
  // Bytes pushed back and not yet read again; the allocation is what the
  // last PushBack needed and never shrinks on reading.
  uint8_t* push_back_ = nullptr;
  uint64_t push_back_length_ = 0;

  // Frees the push-back buffer.
  void DropPushBack();
};

// 8 bytes, the first one the most significant.
[[nodiscard]] int ReadUInt64BE(TFile* stream, uint64_t* value);
