// The record layer of the own TLS 1.0: reading, decrypting and checking
// records; protecting and writing them; alerts; the stream operations.
// RC4 and triple DES come from libcrypto's low-level calls, deprecated in
// OpenSSL 3 (the EVP forms of RC4 need the legacy provider); they are
// allowed in this file only. (OPENSSL_SUPPRESS_DEPRECATED would not do: a
// file compiled before this one in the same batch may have read the headers.)
#include <openssl/crypto.h>
#include <openssl/des.h>
#include <openssl/hmac.h>
#include <openssl/rc4.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "net/big_endian.h"
#include "net/bm_tcp_conn.h"
#include "net/open_ssl.h"
#include "net/ssl_session.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

// Moves bytes between the session's buffers and the wrapped connection as records. ReadRaw hands
// out read_buffer and calls ReadRecord when it is empty; ReadRecord decrypts, deals with alerts
// and ChangeCipherSpec itself and returns only for handshake or application data. Write gathers
// bytes until WriteRecord sends them under the current out_content_type, through EncryptRecord
// once write_encrypted is set. Cipher state and sequence numbers run on from record to record, so
// both sides must process the same records in the same order. SetCipherSuite, DeriveKeys and
// InstallCipherKeys must run in that order.
struct SuiteRow {
  int suite;
  int kind;
  uint64_t key_length;
  uint64_t iv_length;
  bool block;
  uint64_t block_size;
};
// Lengths are in bytes; kind 1 selects RC4 and the other kind triple DES. The block size 0 of RC4
// is a divisor only behind a test of is_block_cipher.
constexpr SuiteRow kSuites[] = {
    {0x0005, 1, 16, 0, false, 0},  // TLS_RSA_WITH_RC4_128_SHA
    {0x000A, 2, 24, 8, true, 8},   // TLS_RSA_WITH_3DES_EDE_CBC_SHA
};

std::string NumberedText(const char* text, uint64_t number) {
  return std::string(text) + std::to_string(number);
}

int RaiseText(const std::string& text) { return RaiseError(text.c_str()); }

// Works in place and advances the state: the RC4 key stream, or running_iv, which becomes the last
// encrypted block. RC4 ignores the direction, as the same XOR encrypts and decrypts.
void Crypt(SslSession::CipherState* state, int kind, uint8_t* data, uint64_t n, int direction) {
  if (kind == 1) {
    RC4(&state->rc4, n, data, data);
  } else {
    DES_ede3_cbc_encrypt(data, data, static_cast<long>(n), &state->des[0], &state->des[1],
                         &state->des[2], &state->running_iv, direction);
  }
}

}  // namespace

int SslSession::SetCipherSuite() {
  for (const SuiteRow& row : kSuites) {
    if (row.suite != cipher_suite) continue;
    cipher_kind = row.kind;
    key_length = row.key_length;
    iv_length = row.iv_length;
    is_block_cipher = row.block;
    block_size = row.block_size;
    return 0;
  }
  return RaiseText(
      NumberedText("Unsupported SSL cipher suite: ", static_cast<uint64_t>(cipher_suite)));
}

// Runs at ChangeCipherSpec, once for each direction, and starts the cipher state afresh from the
// stored key.
int SslSession::InstallCipherKeys(CipherState* state) {
  if (cipher_kind == 1) {
    RC4_set_key(&state->rc4, static_cast<int>(state->key.size()),
                reinterpret_cast<const unsigned char*>(state->key.data()));
    return 0;
  }
  // Without this check the copies below would read past strings that DeriveKeys has not filled
  // yet.
  if (state->key.size() < 24 || state->iv.size() < 8)
    return RaiseError("SSL cipher keys are missing");
  for (int i = 0; i < 3; ++i) {
    DES_cblock part;
    memcpy(part, state->key.data() + 8 * i, 8);
    // Derived key bytes have arbitrary parity bits, and DES_set_key_checked refuses wrong parity
    // as well as weak keys.
    DES_set_odd_parity(&part);
    if (DES_set_key_checked(&part, &state->des[i]) < 0) return RaiseOpenSslError();
  }
  // Encryption changes running_iv with each record; the derived iv stays as it was.
  memcpy(state->running_iv, state->iv.data(), 8);
  return 0;
}

// HMAC-SHA1 over a head of 8 + 1 + 2 + 2 = 13 bytes (sequence number, type, version, length) and
// the data. n is the length without MAC and padding, so a reader has to remove the padding first.
std::string SslSession::Mac(const std::string& secret, uint64_t seq, int type, uint8_t major,
                            uint8_t minor, const uint8_t* data, uint64_t n) {
  uint8_t head[13];
  PutBigEndian(head, seq, 8);
  head[8] = static_cast<uint8_t>(type);
  head[9] = major;
  head[10] = minor;
  PutBigEndian(head + 11, n, 2);
  std::string input(reinterpret_cast<char*>(head), sizeof head);
  input.append(reinterpret_cast<const char*>(data), n);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(input.data()), input.size(), out, &length);
  return std::string(reinterpret_cast<char*>(out), length);
}

int SslSession::ReadExactFromWrapped(void* buffer, uint64_t n) {
  return wrapped()->ReadExact(buffer, n);
}

// Reads the body into read_buffer and leaves the plaintext at its start; the MAC and padding
// behind it are cut off by the length alone. ReadRecord has bounded length before the call.
int SslSession::DecryptRecord(int type, uint8_t major, uint8_t minor, uint64_t length,
                              uint64_t* plain_length) {
  if (length <= 19) return RaiseError("SSL encrypted data is too small");
  uint8_t* data = read_buffer;
  if (int status = ReadExactFromWrapped(data, length)) return status;
  if (is_block_cipher && length % block_size != 0)
    return RaiseError("SSL padding length is too big");
  Crypt(&read_cipher, cipher_kind, data, length, DES_DECRYPT);
  uint64_t n = 0;
  if (is_block_cipher) {
    uint64_t padding = data[length - 1];
    // 21 is the MAC plus the padding length byte. A record of 40 bytes that ends in 3 holds 40 - 3
    // - 21 = 16 bytes of data; without this test a large padding value would wrap n.
    if (length < padding + 21) return RaiseError("SSL padding length is too big");
    n = length - padding - 21;
  } else {
    n = length - kMacLength;
  }
  std::string mac = Mac(read_mac_secret, read_seq, type, major, minor, data, n);
  if (CRYPTO_memcmp(mac.data(), data + n, kMacLength) != 0) return RaiseError("MAC mismatch");
  *plain_length = n;
  return 0;
}

int SslSession::ProcessAlert() {
  // With fewer than two bytes held, the reads below would have to fetch another record while this
  // one is being handled.
  if (read_avail < 2) return RaiseError("Invalid SSL alert record");
  uint8_t alert[2];
  for (uint8_t& byte : alert) {
    uint64_t count = 0;
    if (int status = Read(&byte, 1, &count)) return status;
  }
  if (alert[1] == 0) return 7;  // close_notify
  std::string text = NumberedText("#", alert[1]);
  if (alert[1] == 70) text += "[protocol_version]";
  // A warning is only logged, and ReadRecord goes on to the next record; a fatal alert becomes the
  // error of the read.
  if (alert[0] == 1) {
    WriteLogLine("", ("SSL peer warning: " + text).c_str(), 255);
    return 0;
  }
  if (alert[0] == 2) return RaiseText("SSL peer fatal error: " + text);
  return RaiseText(NumberedText("Invalid SSL alert level: ", alert[0]));
}

int SslSession::ReadRecord() {
  for (;;) {
    uint8_t header[5];
    if (int status = ReadExactFromWrapped(header, sizeof header)) return status;
    int type = header[0];
    if (header[1] != 3) return RaiseText(NumberedText("Invalid SSL protocol version: ", header[1]));
    uint64_t length = static_cast<uint64_t>(header[3]) << 8 | header[4];
    // TLS allows 2^14 bytes of plaintext plus 2,048 of protection.
    if (length > kLongestRecord) return RaiseText(NumberedText("SSL record is too long: ", length));
    // Stands for unencrypted records; DecryptRecord replaces it with the shorter plaintext length.
    uint64_t plain = length;
    if (read_encrypted) {
      if (int status = DecryptRecord(type, header[1], header[2], length, &plain)) return status;
    } else if (int status = ReadExactFromWrapped(read_buffer, length)) {
      return status;
    }
    // Counts after the MAC check, which used the old number. Plain records count too, but
    // ChangeCipherSpec sets the number back to 0.
    ++read_seq;
    // Set before the switch because ProcessAlert reads its two bytes through them.
    read_avail = plain;
    read_pos = 0;
    switch (type) {
      case kChangeCipherSpec:
        if (plain != 1) {
          return RaiseText(NumberedText("Invalid SSL ChangeCipherSpec record length: ", plain));
        }
        if (read_buffer[0] != 1) return RaiseError("Invalid SSL ChangeCipherSpec record content");
        read_encrypted = true;
        if (int status = InstallCipherKeys(&read_cipher)) return status;
        // The byte has been used up; left available, it would be handed out as message data.
        read_avail = 0;
        read_seq = 0;
        continue;
      case kAlert:
        if (int status = ProcessAlert()) return status;
        read_avail = 0;
        continue;
      case kHandshake:
        // Renegotiation is not supported: its bytes must not pass as data.
        if (handshake_state == kEstablished) return RaiseError("Unexpected SSL handshake record");
        // Snapshot first, then hash: while a Finished record is handled, the finished pair covers
        // the messages before it, which is what VerifyFinished compares.
        SnapshotHandshakeHashes();
        HashHandshakeBytes(read_buffer, plain);
        return 0;
      case kApplicationData:
        if (handshake_state != kEstablished)
          return RaiseError("Unexpected application data record");
        return 0;
      default:
        return RaiseText(
            NumberedText("Invalid SSL message content type: ", static_cast<uint64_t>(type)));
    }
  }
}

int SslSession::EncryptRecord(const uint8_t* data, uint64_t n) {
  std::string mac = Mac(write_mac_secret, write_seq, out_content_type, 3, 1, data, n);
  std::string plain(reinterpret_cast<const char*>(data), n);
  plain += mac;
  if (is_block_cipher) {
    // Data, MAC and length byte are filled up to a multiple of 8: n = 16 gives 8 - 37 % 8 = 3.
    // When they already fit, as with n = 3 (24 bytes), a full 8 is added.
    uint64_t padding = 8 - (n + kMacLength + 1) % 8;
    // One byte more than the padding, since the length byte at the end has the same value.
    plain.append(padding + 1, static_cast<char>(padding));
  }
  Crypt(&write_cipher, cipher_kind, reinterpret_cast<uint8_t*>(plain.data()), plain.size(),
        DES_ENCRYPT);
  uint8_t length[2];
  PutBigEndian(length, plain.size(), 2);
  uint64_t count = 0;
  if (int status = wrapped()->Write(length, 2, &count)) return status;
  return wrapped()->Write(plain.data(), plain.size(), &count);
}

int SslSession::WriteRecord(const void* data, uint64_t n) {
  uint8_t header[5] = {static_cast<uint8_t>(out_content_type), 3, 1, 0, 0};
  PutBigEndian(header + 3, n, 2);
  uint64_t count = 0;
  int status = 0;
  if (write_encrypted) {
    // Only type and version: the length on the wire counts MAC and padding, so EncryptRecord
    // writes it.
    status = wrapped()->Write(header, 3, &count);
    if (status == 0) status = EncryptRecord(static_cast<const uint8_t*>(data), n);
  } else {
    status = wrapped()->Write(header, 5, &count);
    if (status == 0) status = wrapped()->Write(data, n, &count);
  }
  // Plain records are counted as well; SendChangeCipherSpec sets the number to 0 for the first
  // protected one.
  ++write_seq;
  if (status != 0) return status;
  return wrapped()->FlushOutput();
}

// Gives at most what is left of the current record, so fewer than n bytes is normal.
int SslSession::ReadRaw(void* buffer, uint64_t n, uint64_t* count) {
  *count = 0;
  if (n == 0) return 0;
  // Empty fragments (TLS 1.0 clients send them before CBC records) carry
  // nothing to hand out: read on.
  while (read_avail == 0) {
    // Quiet turns failures into 3 but lets 7 through, so a caller can still tell the peer's
    // closure.
    if (int status = ReadRecord()) return quiet && status != 7 ? 3 : status;
  }
  uint64_t take = std::min(n, read_avail);
  memcpy(buffer, read_buffer + read_pos, take);
  read_pos += take;
  read_avail -= take;
  *count = take;
  return 0;
}

// On failure count stays 0, even if earlier records of the same call went out.
int SslSession::Write(const void* bytes, uint64_t n, uint64_t* count) {
  *count = 0;
  const auto* data = static_cast<const uint8_t*>(bytes);
  uint64_t done = 0;
  while (done < n) {
    // A full buffer is sent only when more bytes follow; a run that just fills it waits for the
    // next write or flush.
    if (write_pending == kWriteBufferSize) {
      if (int status = WriteRecord(write_buffer, write_pending)) return status;
      write_pending = 0;
    }
    uint64_t take = std::min(n - done, kWriteBufferSize - write_pending);
    // Possible only with an empty buffer, so a full run can go straight from the caller's memory
    // without overtaking gathered bytes.
    if (take == kWriteBufferSize) {
      if (int status = WriteRecord(data + done, take)) return status;
    } else {
      memcpy(write_buffer + write_pending, data + done, take);
      write_pending += take;
    }
    done += take;
  }
  auto* conn = static_cast<BmTcpConn*>(wrapped());
  // During the handshake nothing is flushed here; SendChangeCipherSpec depends on that to set the
  // type after its Write.
  if (handshake_state == kEstablished && !conn->buffer_writes()) {
    if (int status = FlushOutput()) return status;
  }
  *count = n;
  return 0;
}

int SslSession::PushBack(const void* bytes, uint64_t n) {
  if (kReadBufferSize - read_avail < n) return TFile::PushBack(bytes, n);
  // Too little room before the unread bytes, so they move up. With read_pos 2, 10 bytes unread and
  // n = 5, they move from 2 to 5, the new ones take 0 to 4, and 15 are available.
  if (read_pos < n) {
    memmove(read_buffer + n, read_buffer + read_pos, read_avail);
    memcpy(read_buffer, bytes, n);
    read_pos = 0;
  } else {
    read_pos -= n;
    memcpy(read_buffer + read_pos, bytes, n);
  }
  read_avail += n;
  return 0;
}

int SslSession::FlushOutput() {
  if (write_pending > 0) {
    if (int status = WriteRecord(write_buffer, write_pending)) return status;
    // Cleared only after success, so a failed run stays in the buffer.
    write_pending = 0;
  }
  return wrapped()->FlushOutput();
}

int SslSession::Close() {
  if (handshake_state == kEstablished) {
    (void)FlushOutput();  // closing anyway
    int saved = out_content_type;
    // The flush above came first, so gathered data keeps its own type and precedes the alert. The
    // alert, level 1 and code 0, bypasses the gather buffer.
    out_content_type = kAlert;
    const uint8_t close_notify[2] = {1, 0};
    (void)WriteRecord(close_notify, 2);
    out_content_type = saved;
  } else {
    (void)FlushOutput();
  }
  // Drops the caller's reference, so the session's fields are not touched after it.
  Release();
  return 0;
}

#pragma GCC diagnostic pop
