/*
 * Runs the descriptor-based stream against real files, a pipe, a folder and descriptors that are
 * not open. Streams are created with new and a successful Close ends their life, so Release is
 * called only where Close failed or was never tried. End of data answers 7 and a full disk 6,
 * while other system failures give 3 or 8 depending on the method.
 */
#include "base/t_win_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "base/raise_error.h"

namespace {

class TWinFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/twinfile_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::string command = "rm -rf " + dir_;
    ASSERT_EQ(system(command.c_str()), 0);
  }
  // A new stream over a fresh file of the temporary folder.
  TWinFile* Create(const char* name) {
    std::string path = dir_ + "/" + name;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    // An ASSERT would not compile here, as it returns without a value from a function that has
    // one.
    EXPECT_GE(fd, 0);
    return new TWinFile(fd);
  }

  std::string dir_;
};

// Reads until any status other than 0 and drops that status, so an error looks the same as the end
// of data.
std::string ReadAll(TFile* stream) {
  std::string out;
  char buf[256];
  uint64_t got = 0;
  while (stream->Read(buf, sizeof buf, &got) == 0) out.append(buf, got);
  return out;
}

TEST_F(TWinFileTest, SeeksFromEachOrigin) {
  TWinFile* file = Create("seek");
  EXPECT_STREQ(file->GetClassName().Text(), "TWinFile");
  uint64_t count = 0;
  ASSERT_EQ(file->Write("0123456789", 10, &count), 0);
  EXPECT_EQ(count, 10u);
  EXPECT_EQ(ReadAll(file), "");  // the position is at the end
  char c = 0;
  EXPECT_EQ(file->ReadRaw(&c, 1, &count), 7);

  struct Case {
    int64_t offset;
    int origin;
    char expected;
  };
  // Origin 1 counts from the current position (2 + 2 gives '4') and 2 from the end (10 - 3 gives
  // '7'). Other values act like 0, from the start: origin 7 with offset 4 gives '4', and -1 with
  // origin 9 is refused.
  const Case cases[] = {{2, 0, '2'}, {2, 1, '4'}, {-3, 2, '7'}, {4, 7, '4'}, {-1, 9, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.origin);
    ASSERT_EQ(file->SetIOPos(0, 0), 0);
    ASSERT_EQ(file->Read(&c, 1, &count), 0);  // now at 1
    ASSERT_EQ(file->Read(&c, 1, &count), 0);  // now at 2
    // A status set beforehand shows that a successful seek clears it and a refused one leaves it
    // alone.
    file->status = 6;
    int status = file->SetIOPos(k.offset, k.origin);
    if (k.expected == 0) {
      EXPECT_NE(status, 0);  // before the start
      EXPECT_EQ(file->status, 6);
      continue;
    }
    ASSERT_EQ(status, 0);
    EXPECT_EQ(file->status, 0);  // a successful seek clears it
    ASSERT_EQ(file->Read(&c, 1, &count), 0);
    EXPECT_EQ(c, k.expected);
  }
  uint64_t size = 0;
  ASSERT_EQ(file->GetStreamSize(&size), 0);  // the whole file, whatever the position
  EXPECT_EQ(size, 10u);
  ASSERT_EQ(file->FlushOutput(), 0);
  ASSERT_EQ(file->Close(), 0);
}

TEST_F(TWinFileTest, SizesBeyondFourGigabytesOnASparseFile) {
  TWinFile* file = Create("sparse");
  // 3 GiB is more than a signed 32-bit number can hold, and the file stays sparse, so it takes
  // hardly any disk space.
  const uint64_t three_gib = 3ull << 30;
  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide);
    ASSERT_EQ(wide ? file->SetSize64(three_gib) : file->SetSize(three_gib), 0);
    uint64_t size = 0;
    ASSERT_EQ(file->GetStreamSize(&size), 0);
    EXPECT_EQ(size, three_gib);
    ASSERT_EQ(file->GetSize64(&size), 0);
    EXPECT_EQ(size, three_gib);
    uint64_t count = 0;
    ASSERT_EQ(file->Write("e", 1, &count), 0);  // the position is at the new end
    ASSERT_EQ(file->GetSize64(&size), 0);
    EXPECT_EQ(size, three_gib + 1);
    ASSERT_EQ(file->SetIOPos(-1, 2), 0);
    char c = 0;
    ASSERT_EQ(file->Read(&c, 1, &count), 0);
    EXPECT_EQ(c, 'e');
    ASSERT_EQ(file->SetSize(5), 0);  // shrink between rounds
  }
  struct stat st;
  ASSERT_EQ(fstat(file->fd(), &st), 0);
  EXPECT_EQ(st.st_size, 5);
  ASSERT_EQ(file->Close(), 0);
}

TEST_F(TWinFileTest, AFullDiskAnswersSix) {
  // On Linux, writes to this device fail as if no space were left.
  int fd = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  auto* file = new TWinFile(fd);
  uint64_t count = 99;
  EXPECT_EQ(file->Write("abc", 3, &count), 6);
  EXPECT_EQ(count, 0u);
  ASSERT_EQ(file->Close(), 0);
}

TEST_F(TWinFileTest, CompletesPartialWrites) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  // Non-blocking: each write takes only what the pipe has room for.
  ASSERT_EQ(fcntl(pipe_fds[1], F_SETFL, O_NONBLOCK), 0);
  // 1 MiB is far more than a pipe holds by default, so Write has to carry on after partial and
  // refused writes while the thread empties the other end.
  std::string data(1 << 20, 0);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  std::string received;
  std::thread reader([&] {
    auto* in = new TWinFile(pipe_fds[0]);
    received = ReadAll(in);
    ASSERT_EQ(in->Close(), 0);
  });
  auto* out = new TWinFile(pipe_fds[1]);
  uint64_t count = 0;
  EXPECT_EQ(out->Write(data.data(), data.size(), &count), 0);
  EXPECT_EQ(count, data.size());
  // Closing the writing end is what gives the reader its end of data; joining first would wait
  // forever.
  ASSERT_EQ(out->Close(), 0);
  reader.join();
  EXPECT_EQ(received, data);
}

TEST_F(TWinFileTest, SystemFailuresAreMapped) {
  // A folder can be opened for reading, but read() on it fails.
  auto* folder = new TWinFile(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY));
  char c;
  uint64_t count = 0;
  EXPECT_EQ(folder->ReadRaw(&c, 1, &count), 8);  // raised with the system's text
  EXPECT_STRNE(GetLastRaisedMessageForTest(), "");
  uint64_t size = 0;
  ASSERT_EQ(folder->Close(), 0);

  // No descriptor with this number is expected to be open, so the system calls fail. The two size
  // setters map that differently, 8 against 3.
  auto* closed = new TWinFile(1 << 20);
  EXPECT_EQ(closed->GetSize64(&size), 8);
  EXPECT_EQ(closed->SetSize64(10), 8);  // the seek fails first
  EXPECT_EQ(closed->SetSize(10), 3);
  closed->Release();
}

TEST_F(TWinFileTest, AFailedCloseKeepsTheObject) {
  auto* file = new TWinFile(1 << 20);  // not an open descriptor
  uint64_t size = 0;
  EXPECT_EQ(file->GetStreamSize(&size), 3);
  EXPECT_EQ(file->FlushOutput(), 3);
  EXPECT_EQ(file->Close(), 3);
  // The descriptor is forgotten even though closing it failed, while the object lives on until
  // Release.
  EXPECT_EQ(file->fd(), -1);  // never closed a second time
  file->Release();
}

}  // namespace
