// The job file format (job_queue.h): writing and reading one job.
#include <cinttypes>
#include <cstdio>
#include <string_view>

#include "base/bm_block.h"
#include "base/bm_variant.h"
#include "base/js_source_pos.h"
#include "base/t_file.h"
#include "base/thread_error.h"
#include "cluster/job_info.h"
#include "cluster/job_queue.h"
#include "scriptlib/json_reader.h"
#include "scriptlib/json_writer.h"
#include "util/file_access.h"
#include "util/file_open_flags.h"
#include "util/name_value_list.h"

namespace {

// The header of a job: both lines and the empty line that ends them.
int FormatJobHeader(const JobInfo& job, BmBlock* out) {
  static constexpr char kProperties[] = "Properties: ";
  uint64_t count = 0;
  // The size leaves out the literal's terminating zero, which must not get into the file.
  if (int status = out->Write(kProperties, sizeof kProperties - 1, &count)) return status;
  BmVariant properties;
  properties.SetObject(const_cast<JobInfo*>(&job));  // only read by the writer
  JsonExportOptions options = JsonExportOptions::Defaults();
  // Compact output keeps the properties on one line. A line break inside them would split the
  // header line, and an empty line would end the header early.
  options.pretty = false;
  if (int status = WriteJsonObject(properties, out, options, 0)) return status;
  // The longest text is 18 characters before the number, 20 digits and 4 line-end characters, so
  // it fits with its terminating zero.
  char line[64];
  const int n =
      snprintf(line, sizeof line, "\r\nContent-Length: %" PRIu64 "\r\n\r\n", job.data.size);
  return out->Write(line, static_cast<uint64_t>(n), &count);
}

// Where the header block ends (just after its empty line), or npos when
// the file has none: a writer stopped before finishing it.
size_t HeaderEnd(std::string_view bytes) {
  // Walks line by line to the first line that is empty or holds only a CR. For "A: 1\r\n\r\nxy"
  // the first LF is at 5, the next line is a lone CR with its LF at 7, and the answer 8 is the
  // index of "x".
  size_t line_start = 0;
  while (line_start < bytes.size()) {
    const size_t lf = bytes.find('\n', line_start);
    if (lf == std::string_view::npos) return std::string_view::npos;
    const size_t length = lf - line_start;
    if (length == 0 || (length == 1 && bytes[line_start] == '\r')) return lf + 1;
    line_start = lf + 1;
  }
  return std::string_view::npos;
}

// The "Content-Length" value when it is all digits and fits; 0 otherwise.
uint64_t ContentLength(const NameValueList& headers) {
  const char* text = headers.GetValue("Content-Length");
  if (text == nullptr || *text == 0) return 0;
  uint64_t value = 0;
  for (const char* p = text; *p != 0; ++p) {
    if (*p < '0' || *p > '9') return 0;
    const uint64_t digit = static_cast<uint64_t>(*p - '0');
    // Tested before multiplying, so value never wraps. The huge answer makes ReadJobFile's length
    // check fail, and the file counts as incomplete.
    if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;  // more than any file holds
    value = value * 10 + digit;
  }
  return value;
}

// The parsed properties object (one reference) in *out.
int ParseProperties(const NameValueList& headers, JsObject** out) {
  const char* text = headers.GetValue("Properties");
  BmVariant value;
  JsonImportOptions options;
  if (int status = ParseJsonText(BmStr::FromText(text != nullptr ? text : ""), JsSourcePos(),
                                 options, &value)) {
    return status;
  }
  if (!value.IsObject() || value.object == nullptr) {
    return RaiseError("Value is not an object");
  }
  // The object's reference is held by hand from here: given back when the class is wrong,
  // otherwise handed to the caller, who must release it.
  BmObject* object = value.object;
  if (std::string_view(object->GetClassName().Text()) != "JsObject") {
    object->Release();
    return RaiseError("JsObject object expected");
  }
  *out = static_cast<JsObject*>(object);
  return 0;
}

}  // namespace

BmStr MakeJobFilePath(const JobQueue& queue, uint32_t number) {
  char name[32];
  // Nine digits is a minimum width: 7 gives "/000000007.xjob", while a ten-digit number is written
  // in full.
  snprintf(name, sizeof name, "/%09" PRIu32 ".xjob", number);
  return StrConcatText(queue.directory.Text(), BmStr::FromText(name));
}

int JobQueue::WriteJobFile(uint32_t number, const JobInfo& job) {
  BmBlock header;
  // The header is built before the file is created, so a failure to format it leaves no file
  // behind.
  if (int status = FormatJobHeader(job, &header)) return status;
  TFile* file = nullptr;
  if (int status = OpenFileStream(MakeJobFilePath(*this, number), &file, kFileModeReadWrite,
                                  kFileCreate | kFileWriteCache | kFileNotIndexed)) {
    return status;
  }
  uint64_t count = 0;
  int status = file->Write(header.data, header.size, &count);
  if (status == 0 && job.data.size > 0) status = file->Write(job.data.data, job.data.size, &count);
  // Closed even after a failed write. The write's error takes precedence, but a failed close also
  // fails the job, so Enqueue doesn't index it.
  const int closed = file->Close();  // flushes the write cache
  return status != 0 ? status : closed;
}

int ReadJobFile(const JobQueue& queue, uint32_t number, JobInfo* job) {
  BmBlock bytes;
  if (int status = ReadFileToBlock(MakeJobFilePath(queue, number), &bytes)) return status;
  const std::string_view all(reinterpret_cast<const char*>(bytes.data), bytes.size);
  const size_t header_end = HeaderEnd(all);
  if (header_end == std::string_view::npos) return 7;  // incomplete
  NameValueList headers;
  if (int status = headers.ReadHeaderText(all.substr(0, header_end), false, false)) return status;
  const uint64_t length = ContentLength(headers);
  // Subtracting is safe because header_end never exceeds the file size, whereas adding length to
  // header_end could wrap. With 100 bytes and a header of 60, a length of 41 is refused; bytes
  // beyond the announced length are ignored.
  if (length > all.size() - header_end) return 7;  // the data ends early
  JsObject* properties = nullptr;
  if (int status = ParseProperties(headers, &properties)) return status;
  // Earlier failures leave the caller's job untouched. Open reuses one scratch job for every file,
  // so the previous job's members must go first.
  job->RemoveAllMembers();
  int status = job->AppendMembersFrom(*properties);
  properties->Release();
  if (status != 0) return status;
  // Also done for length 0, so that no data from an earlier read stays in a reused job.
  if ((status = job->data.SetSize(length)) != 0) return status;
  if (length > 0) memcpy(job->data.data, all.data() + header_end, length);
  return 0;
}
