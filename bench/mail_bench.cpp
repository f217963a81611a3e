// Received mail: a 50 MB multipart message of 100 parts (an alternative
// of a quoted-printable text and an HTML part, then Base64 attachments)
// parsed and decoded, beside GMime 3 parsing the same bytes and decoding
// every leaf's content. MB/s from the bytes of the message; peak_MB is the
// growth of the peak resident size (VmHWM) of a child process over one
// decoding of the message, the peak reset just before it and after a
// decoding of a small message of the same shape, so that pages of code and
// tables touched the first time do not count (the ratio of the
// two sides is printed on the decoder's run as peak_ratio, and the growth
// over the largest decoded part as peak_per_part). GMime's leaves point
// into the input and each is decoded into a stream freed after it; the
// decoder keeps the bodies in its record and every attachment above
// kMimeBodyFileThreshold (64 KB) in an unnamed temporary file, decoded a
// bounded step at a time (the files' pages are the page cache's, not the
// process's).
//
// Two crafted shapes check that decoding stays linear: a multipart/related
// message of 6,000 images of 700 bytes, each referenced from the HTML by
// content id (/0) or by location (/1), and a Subject folded over 1,600,000
// continuation lines (6.4 MB). GMime parses the same bytes (and decodes
// every leaf, or reads the subject).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/mime_message_record.h"
#include "base/str_view.h"
#include "host/host_hooks.h"
#include "mail/mail_decode.h"
#include "ratio_reporter.h"

#ifdef TARVO_BENCH_HAVE_GMIME
#include <gmime/gmime.h>
#endif

namespace {

constexpr size_t kPartBytes = 500 * 1024;  // encoded size of each part
constexpr int kAttachments = 98;

std::string Base64Lines(size_t bytes, unsigned seed) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(bytes + bytes / 38);
  for (size_t i = 0; out.size() < bytes; ++i) {
    seed = seed * 1103515245u + 12345u;
    out += kAlphabet[(seed >> 16) & 63];
    if (i % 76 == 75) out += "\r\n";
  }
  while (out.size() % 4 != 0) out.pop_back();
  return out + "\r\n";
}

std::string QuotedPrintableText(size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += "Caf=C3=A9 report line with some text, soft broken=\r\nhere.\r\n";
  return out;
}

// Temporary files are made through the process's disk services.
[[maybe_unused]] const bool kHostHooksInstalled = [] {
  InstallHostHooks();
  return true;
}();

// The message's shape: a quoted-printable text and a Base64 HTML part of
// part_bytes each, then the attachments.
std::string BuildMessage(size_t part_bytes, int attachments) {
  std::string m =
      "From: \"Bench Sender\" <sender@example.com>\r\n"
      "To: someone@example.com\r\n"
      "Subject: =?utf-8?B?0J7RgtGH0LXRgg==?= weekly\r\n"
      "Date: Mon, 14 Dec 2026 10:00:00 +0000\r\n"
      "MIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"outer-b\"\r\n\r\n"
      "--outer-b\r\n"
      "Content-Type: multipart/alternative; boundary=\"alt-b\"\r\n\r\n"
      "--alt-b\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
  m += QuotedPrintableText(part_bytes);
  m +=
      "--alt-b\r\n"
      "Content-Type: text/html; charset=utf-8\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n";
  m += Base64Lines(part_bytes, 7);
  m += "--alt-b--\r\n";
  for (int i = 0; i < attachments; ++i) {
    m += "--outer-b\r\nContent-Type: application/octet-stream\r\n"
         "Content-Disposition: attachment; filename=\"part" +
         std::to_string(i) + ".bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    m += Base64Lines(part_bytes, static_cast<unsigned>(i));
  }
  m += "--outer-b--\r\n";
  return m;
}

const std::string& Message() {
  static const std::string text = BuildMessage(kPartBytes, kAttachments);
  return text;
}

// The same shape in small (attachments still above the file threshold):
// decoded in the measuring child first, so that the code and tables both
// sides touch the first time are resident before the peak is reset.
const std::string& WarmMessage() {
  static const std::string text = BuildMessage(100 * 1024, 2);
  return text;
}

bool DecodeOurs(const std::string& message) {
  MimeMessageRecord mail;
  if (DecodeMailMessageBytes(message.data(), message.size(), true, &mail) != 0) return false;
  benchmark::DoNotOptimize(mail.attachments.size());
  return mail.attachments.size() == kAttachments && !mail.body.IsEmpty();
}

#ifdef TARVO_BENCH_HAVE_GMIME
GByteArray* GmimeBytes() {
  static GByteArray* bytes = [] {
    g_mime_init();
    GByteArray* array = g_byte_array_sized_new(static_cast<guint>(Message().size()));
    g_byte_array_append(array, reinterpret_cast<const guint8*>(Message().data()),
                        static_cast<guint>(Message().size()));
    return array;
  }();
  return bytes;
}

void DecodeLeaf(GMimeObject*, GMimeObject* part, gpointer count) {
  if (!GMIME_IS_PART(part)) return;
  GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
  if (content == nullptr) return;
  GMimeStream* out = g_mime_stream_mem_new();
  g_mime_data_wrapper_write_to_stream(content, out);
  *static_cast<size_t*>(count) += 1;
  g_object_unref(out);
}

bool WarmGmime() {
  (void)GmimeBytes();  // initialises the library
  const std::string& text = WarmMessage();
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(text.data(), text.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  size_t leaves = 0;
  if (message != nullptr) {
    g_mime_message_foreach(message, DecodeLeaf, &leaves);
    g_object_unref(message);
  }
  g_object_unref(parser);
  g_object_unref(stream);
  return true;
}

bool DecodeGmime() {
  GMimeStream* stream = g_mime_stream_mem_new_with_byte_array(GmimeBytes());
  g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream), FALSE);
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  size_t leaves = 0;
  if (message != nullptr) {
    benchmark::DoNotOptimize(g_mime_message_get_subject(message));
    g_mime_message_foreach(message, DecodeLeaf, &leaves);
    g_object_unref(message);
  }
  g_object_unref(parser);
  g_object_unref(stream);
  return leaves == kAttachments + 2;
}
#endif

// Peak resident growth in MB of a child running work once: the child's
// VmHWM after the work less its VmHWM just before, with the peak reset to
// the resident size first (clear_refs 5), once the message's pages are
// touched and warm (decoding the small message) has run. Where the reset is refused, the child's whole peak over that of
// a child that only reads the message.
double VmHwmMB() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  double kb = -1;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::strtod(line + 6, nullptr);
  }
  std::fclose(status);
  return kb < 0 ? -1 : kb / 1024.0;
}

bool ResetPeak() {
  FILE* refs = std::fopen("/proc/self/clear_refs", "w");
  if (refs == nullptr) return false;
  bool ok = std::fputs("5", refs) >= 0;
  return std::fclose(refs) == 0 && ok;
}

bool ReadOnly() {
  size_t sum = 0;
  for (char c : Message()) sum += static_cast<unsigned char>(c);
  benchmark::DoNotOptimize(sum);
  return true;
}

double ChildPeakMB(bool (*work)(), bool (*warm)(), bool* reset) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    (void)ReadOnly();
    (void)warm();
    double result[2] = {-1, 0};
    bool was_reset = ResetPeak();
    double before = VmHwmMB();
    if (work()) {
      double after = VmHwmMB();
      result[0] = was_reset && before >= 0 && after >= 0 ? after - before : after;
      result[1] = was_reset ? 1 : 0;
    }
    ssize_t n = write(fds[1], result, sizeof result);
    _exit(n == static_cast<ssize_t>(sizeof result) ? 0 : 1);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return -1;
  }
  double result[2] = {-1, 0};
  ssize_t n = read(fds[0], result, sizeof result);
  close(fds[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      n != static_cast<ssize_t>(sizeof result)) {
    return -1;
  }
  *reset = result[1] != 0;
  return result[0];
}

double PeakGrowthMB(bool (*work)(), bool (*warm)()) {
  bool reset = false;
  double peak = ChildPeakMB(work, warm, &reset);
  if (peak < 0 || reset) return peak;
  bool unused = false;
  double base = ChildPeakMB(ReadOnly, warm, &unused);
  return base < 0 ? -1 : peak - base;
}

bool DecodeOursOnce() { return DecodeOurs(Message()); }

bool WarmOurs() {
  MimeMessageRecord mail;
  return DecodeMailMessageBytes(WarmMessage().data(), WarmMessage().size(), true, &mail) == 0;
}

// The largest decoded part of the message and all the decoded bytes the
// record holds, in MB: the yardsticks of the decoder's peak growth.
struct DecodedSizes {
  double largest_part = -1;
  double record = -1;
  double in_memory = -1;  // of the record, what is not in temporary files
};

DecodedSizes DecodedSizesMB() {
  MimeMessageRecord mail;
  if (DecodeMailMessageBytes(Message().data(), Message().size(), true, &mail) != 0) return {};
  uint64_t largest = std::max(mail.body.length, mail.htmlBody.length);
  uint64_t total = mail.body.length + mail.htmlBody.length;
  uint64_t in_memory = total;
  for (const MimeAttachment& a : mail.attachments) {
    largest = std::max(largest, a.content.Size());
    total += a.content.Size();
    if (!a.content.InFile()) in_memory += a.content.Size();
  }
  constexpr double kMB = 1024.0 * 1024.0;
  return {static_cast<double>(largest) / kMB, static_cast<double>(total) / kMB,
          static_cast<double>(in_memory) / kMB};
}

// Both peaks are taken before any decoding in this process: pages an
// earlier run left in the allocator would hide a child's growth.
struct Peaks {
  double ours = -1;
  double peer = -1;
  double largest_part = -1;
};

const Peaks& PeakGrowths() {
  static const Peaks peaks = [] {
    Peaks p;
#ifdef TARVO_BENCH_HAVE_GMIME
    (void)GmimeBytes();
    p.peer = PeakGrowthMB(DecodeGmime, WarmGmime);
#endif
    p.ours = PeakGrowthMB(DecodeOursOnce, WarmOurs);
    DecodedSizes sizes = DecodedSizesMB();
    p.largest_part = sizes.largest_part;
    std::printf(
        "peak growth (VmHWM): ours %.2f MB, GMime %.2f MB; largest part %.2f MB, "
        "ours/largest %.2f; the record holds %.2f MB decoded (%.2f MB in memory), "
        "ours/record %.2f\n",
        p.ours, p.peer, p.largest_part, p.largest_part > 0 ? p.ours / p.largest_part : -1.0,
        sizes.record, sizes.in_memory, sizes.record > 0 ? p.ours / sizes.record : -1.0);
    return p;
  }();
  return peaks;
}

void BM_MailDecode(benchmark::State& state) {
  const std::string& message = Message();
  const Peaks& peaks = PeakGrowths();
  for (auto _ : state) {
    if (!DecodeOurs(message)) {
      state.SkipWithError("decode failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
  state.counters["peak_MB"] = peaks.ours;
  if (peaks.ours > 0 && peaks.peer > 0) state.counters["peak_ratio"] = peaks.ours / peaks.peer;
  if (peaks.largest_part > 0) state.counters["peak_per_part"] = peaks.ours / peaks.largest_part;
}
BENCHMARK(BM_MailDecode)->Unit(benchmark::kMillisecond);

#ifdef TARVO_BENCH_HAVE_GMIME
void BM_MailDecodeGmime(benchmark::State& state) {
  (void)PeakGrowths();
  for (auto _ : state) {
    if (!DecodeGmime()) {
      state.SkipWithError("GMime decode failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Message().size()));
  state.counters["peak_MB"] = PeakGrowths().peer;
}
BENCHMARK(BM_MailDecodeGmime)->Unit(benchmark::kMillisecond);
BENCH_RATIO("BM_MailDecode", "BM_MailDecodeGmime");
#endif

constexpr int kInlineImages = 6000;
constexpr int kFoldLines = 1600000;

// HTML referencing every image, then the images in order; by_location
// names them by Content-Location instead of Content-ID.
std::string InlineImagesMessage(bool by_location) {
  std::string html = "<html><body>\r\n";
  std::string images;
  const std::string data = Base64Lines(700 * 4 / 3, 3);
  for (int i = 0; i < kInlineImages; ++i) {
    std::string id = "image" + std::to_string(i) + "@bench.example";
    std::string ref = by_location ? "http://bench.example/" + id + ".png" : "cid:" + id;
    html += "<img src=\"" + ref + "\">\r\n";
    images += "--rel-b\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n";
    images +=
        by_location ? "Content-Location: " + ref + "\r\n\r\n" : "Content-ID: <" + id + ">\r\n\r\n";
    images += data;
  }
  html += "</body></html>\r\n";
  return "From: sender@example.com\r\nSubject: images\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/related; boundary=\"rel-b\"\r\n\r\n"
         "--rel-b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" +
         html + images + "--rel-b--\r\n";
}

const std::string& InlineImages(bool by_location) {
  static const std::string by_id = InlineImagesMessage(false);
  static const std::string by_place = InlineImagesMessage(true);
  return by_location ? by_place : by_id;
}

const std::string& FoldedSubject() {
  static const std::string text = [] {
    std::string m = "From: sender@example.com\r\nSubject: a";
    m.reserve(kFoldLines * 4 + 200);
    for (int i = 0; i < kFoldLines; ++i) m += "\r\n b";
    m += "\r\nContent-Type: text/plain\r\n\r\nbody\r\n";
    return m;
  }();
  return text;
}

void BM_MailDecodeInlineImages(benchmark::State& state) {
  const std::string& message = InlineImages(state.range(0) != 0);
  MimeMessageRecord mail;
  if (DecodeMailMessageBytes(message.data(), message.size(), true, &mail) != 0 ||
      !mail.attachments.empty() ||
      View(mail.htmlBody).find(state.range(0) != 0 ? "http://bench.example/" : "cid:") !=
          std::string_view::npos) {
    state.SkipWithError("images not all embedded");
    return;
  }
  for (auto _ : state) {
    MimeMessageRecord decoded;
    (void)DecodeMailMessageBytes(message.data(), message.size(), true, &decoded);
    benchmark::DoNotOptimize(decoded.htmlBody.length);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
  state.SetItemsProcessed(state.iterations() * kInlineImages);
}
BENCHMARK(BM_MailDecodeInlineImages)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_MailDecodeFoldedSubject(benchmark::State& state) {
  const std::string& message = FoldedSubject();
  MimeMessageRecord mail;
  if (DecodeMailMessageBytes(message.data(), message.size(), false, &mail) != 0 ||
      mail.subject.length != 1 + 2 * static_cast<uint64_t>(kFoldLines)) {
    state.SkipWithError("subject not unfolded");
    return;
  }
  for (auto _ : state) {
    MimeMessageRecord decoded;
    (void)DecodeMailMessageBytes(message.data(), message.size(), false, &decoded);
    benchmark::DoNotOptimize(decoded.subject.length);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
  state.SetItemsProcessed(state.iterations() * kFoldLines);
}
BENCHMARK(BM_MailDecodeFoldedSubject)->Unit(benchmark::kMillisecond);

#ifdef TARVO_BENCH_HAVE_GMIME
GMimeMessage* GmimeParse(const std::string& text) {
  (void)GmimeBytes();  // initialises the library
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(text.data(), text.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  g_object_unref(parser);
  g_object_unref(stream);
  return message;
}

void BM_MailDecodeInlineImagesGmime(benchmark::State& state) {
  const std::string& text = InlineImages(state.range(0) != 0);
  for (auto _ : state) {
    GMimeMessage* message = GmimeParse(text);
    size_t leaves = 0;
    if (message != nullptr) {
      g_mime_message_foreach(message, DecodeLeaf, &leaves);
      g_object_unref(message);
    }
    if (leaves != kInlineImages + 1) {
      state.SkipWithError("GMime parse failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetItemsProcessed(state.iterations() * kInlineImages);
}
BENCHMARK(BM_MailDecodeInlineImagesGmime)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCH_RATIO("BM_MailDecodeInlineImages", "BM_MailDecodeInlineImagesGmime");

void BM_MailDecodeFoldedSubjectGmime(benchmark::State& state) {
  const std::string& text = FoldedSubject();
  for (auto _ : state) {
    GMimeMessage* message = GmimeParse(text);
    const char* subject = message != nullptr ? g_mime_message_get_subject(message) : nullptr;
    benchmark::DoNotOptimize(subject);
    if (message != nullptr) g_object_unref(message);
    if (subject == nullptr) {
      state.SkipWithError("GMime parse failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetItemsProcessed(state.iterations() * kFoldLines);
}
BENCHMARK(BM_MailDecodeFoldedSubjectGmime)->Unit(benchmark::kMillisecond);
BENCH_RATIO("BM_MailDecodeFoldedSubject", "BM_MailDecodeFoldedSubjectGmime");
#endif

}  // namespace
