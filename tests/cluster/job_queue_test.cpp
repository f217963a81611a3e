/*
 * Checks the job queue against real files in a temporary folder: the bytes of a job file, which
 * names Open accepts, the order and grouping of batches, and removal. The fixture's queue_ works
 * on the folder behind dir_, so a test can plant or delete files directly and then compare the
 * folder with the index. Key properties are added before Open, because Open checks stored jobs
 * against them. Collecting only reads the index; a job leaves it through RemoveJobs, so a consumer
 * collects, reads, then removes.
 */
#include <atomic>
#include <thread>

#include "job_queue_fixture.h"
#include "support/command_peer.h"

namespace {

TEST_F(JobQueueTest, AJobFileHoldsItsHeaderLinesAndDataByteForByte) {
  ASSERT_QOK(queue_.Open());
  // A null property value leaves no member in the written JSON. The data counts as 4 bytes (a, CR,
  // LF, b), without the trailing NUL.
  Job job(Props{{"db_name", "A<\"é\"\n"}, {"skipped", nullptr}, {"object_type_id", "7"}},
          "a\r\nb\0");
  ASSERT_QOK(queue_.WriteJobFile(42, *job));
  EXPECT_EQ(dir_.ReadFile("000000042.xjob"),
            "Properties: {\"db_name\":\"A<\\\"\xC3\xA9\\\"\\n\",\"object_type_id\":\"7\"}\r\n"
            "Content-Length: 4\r\n\r\na\r\nb");
  // An independent reader: the header lines, the JSON and the data.
  const std::string script =
      "import json,sys\n"
      "raw=open(sys.argv[1],'rb').read()\n"
      "head,_,data=raw.partition(b'\\r\\n\\r\\n')\n"
      "h=dict(l.split(b': ',1) for l in head.split(b'\\r\\n'))\n"
      "p=json.loads(h[b'Properties'])\n"
      "print(p['db_name'].encode('utf-8'), p['object_type_id'], "
      "len(data)==int(h[b'Content-Length']), data)\n";
  dir_.WriteFile("read.py", script);
  // Python prints the name as a bytes literal, so the two UTF-8 bytes of the accented letter
  // appear as ASCII escapes whatever the console's encoding.
  EXPECT_EQ(RunCommand("python3 " + (dir_.path() / "read.py").string() + " " +
                       (dir_.path() / "000000042.xjob").string()),
            "b'A<\"\\xc3\\xa9\"\\n' 7 True b'a\\r\\nb'");
  Job bare;
  // Nine digits is a minimum width: 42 is padded to 000000042, while this ten-digit number is
  // written whole.
  ASSERT_QOK(queue_.WriteJobFile(1234567890, *bare));
  EXPECT_EQ(dir_.ReadFile("1234567890.xjob"), "Properties: {}\r\nContent-Length: 0\r\n\r\n");
  EXPECT_NE(queue_.WriteJobFile(42, *bare), 0);  // never over an existing job
  // Read back into a job that held other properties and data.
  Job reused(Props{{"old", "x"}}, "old data");
  // This read also shows that the refused second write left the first content of file 42 intact.
  ASSERT_QOK(ReadJobFile(queue_, 42, reused.job));
  EXPECT_EQ(Property(*reused, "db_name"), "A<\"\xC3\xA9\"\n");
  EXPECT_EQ(Property(*reused, "old"), "(none)");
  EXPECT_EQ(Data(*reused), std::string("a\r\nb", 4));
  ASSERT_QOK(ReadJobFile(queue_, 1234567890, reused.job));
  EXPECT_EQ(Data(*reused), "");
  EXPECT_EQ(reused.job->members.Count(), 0u);
}

TEST_F(JobQueueTest, OpenIndexesJobFilesByNumberAndSkipsTheRest) {
  const char* ok = "Properties: {}\r\nContent-Length: 0\r\n\r\n";
  // Only the first two names are indexed, as 7 and 12. The suffix must match in case, and
  // 99999999999 is above the 32-bit maximum of 4294967295, so it does not raise the next number
  // either.
  for (const char* name : {"7.xjob", "000000012.xjob", "12a.xjob", "12.XJOB", ".xjob",
                           "12.xjob.bak", "99999999999.xjob"}) {
    dir_.WriteFile(name, ok);
  }
  // Headers in the other order, names in another case; a length that is
  // not all digits reads as no data.
  dir_.WriteFile("3.xjob", "content-LENGTH: 12x\r\nproperties: {\"a\":1}\r\n\r\nabc");
  // Valid JSON that is not an object: both files stay out of the index but still count for the
  // numbering, so the highest number is 31.
  dir_.WriteFile("30.xjob", "Properties: [1]\r\nContent-Length: 0\r\n\r\n");
  dir_.WriteFile("31.xjob", "Properties: 5\r\nContent-Length: 0\r\n\r\n");
  ASSERT_QOK(queue_.Open());
  EXPECT_EQ(Indexed(), (std::vector<uint32_t>{3, 7, 12}));
  EXPECT_EQ(queue_.NextNumber(), 32u);  // the skipped files' numbers are used
  // Every job file now carries its padded name; the broken ones stay.
  for (const char* name : {"000000003.xjob", "000000007.xjob", "000000030.xjob", "000000031.xjob",
                           "12a.xjob", "12.XJOB"}) {
    EXPECT_TRUE(Exists(name)) << name;
  }
  Job read;
  ASSERT_QOK(ReadJobFile(queue_, 3, read.job));
  EXPECT_EQ(Property(*read, "a"), "1");
  EXPECT_EQ(Data(*read), "");
  struct Case {
    uint32_t number;
    const char* message;
  } cases[] = {{30, "JsObject object expected"}, {31, "Value is not an object"}};
  for (const Case& c : cases) {
    // Cleared on each round so that the message compared comes from this read and not from the one
    // before.
    ClearThreadError();
    EXPECT_NE(ReadJobFile(queue_, c.number, read.job), 0);
    EXPECT_EQ(QueueError(), std::string(c.message));
  }
  Job job;
  ASSERT_QOK(queue_.Enqueue(*job));
  EXPECT_TRUE(Exists("000000032.xjob"));
}

TEST_F(JobQueueTest, OpenBringsJobsBackInNumberOrderWhateverTheListing) {
  {
    JobQueue first;
    first.directory = queue_.directory;
    ASSERT_QOK(first.Open());
    for (int i = 0; i < 3; ++i) {
      Job job(Props{{"n", std::to_string(i).c_str()}});
      ASSERT_QOK(first.Enqueue(*job));
    }
  }
  // Files made in falling number order come first in most listings.
  for (int n = 20; n > 3; --n) {
    // Unpadded names make text order differ from number order: "10.xjob" sorts before "4.xjob".
    // Only a sort by value gives 1 to 20.
    dir_.WriteFile(std::to_string(n) + ".xjob", "Properties: {}\r\nContent-Length: 0\r\n\r\n");
  }
  ASSERT_QOK(queue_.Open());
  std::vector<uint32_t> expected;
  for (uint32_t n = 1; n <= 20; ++n) expected.push_back(n);
  EXPECT_EQ(Indexed(), expected);
  EXPECT_EQ(queue_.NextNumber(), 21u);
}

TEST_F(JobQueueTest, BatchesFollowTheKeyOfTheFirstJob) {
  queue_.AddKeyProperty(Name("db_name"));
  ASSERT_QOK(queue_.Open());
  for (const char* key : {"A", "B", "A", "A"}) {
    Job job(Props{{"db_name", key}});
    ASSERT_QOK(queue_.Enqueue(*job));
  }
  std::vector<uint32_t> batch;
  // Job 1 is the oldest and has key A, so the batch gathers every A and passes over job 2. Once
  // those are removed, job 2 leads and its B decides the next batch.
  ASSERT_QOK(queue_.CollectJobs({Name("db_name")}, &batch));
  EXPECT_EQ(batch, (std::vector<uint32_t>{1, 3, 4}));
  ASSERT_QOK(queue_.CollectJobs({Name("db_name")}, &batch));  // not marked: the same again
  EXPECT_EQ(batch, (std::vector<uint32_t>{1, 3, 4}));
  ASSERT_QOK(queue_.RemoveJobs(batch));
  ASSERT_QOK(queue_.CollectJobs({Name("db_name")}, &batch));
  EXPECT_EQ(batch, (std::vector<uint32_t>{2}));
  ASSERT_QOK(queue_.RemoveJobs(batch));
  EXPECT_FALSE(Exists("000000001.xjob"));
  EXPECT_FALSE(Exists("000000002.xjob"));

  // These become jobs 5 to 19. A batch stops at 10, taking 5 to 14, which leaves five jobs
  // starting at 15.
  for (int i = 0; i < 15; ++i) {
    Job job(Props{{"db_name", "C"}});
    ASSERT_QOK(queue_.Enqueue(*job));
  }
  ASSERT_QOK(queue_.CollectJobs({Name("db_name")}, &batch));
  EXPECT_EQ(batch.size(), 10u);
  ASSERT_QOK(queue_.RemoveJobs(batch));
  ASSERT_QOK(queue_.CollectJobs({}, &batch));  // no names: simply the first jobs
  EXPECT_EQ(batch.size(), 5u);
  EXPECT_EQ(batch.front(), 15u);

  // A job without its key is refused with nothing written.
  Job keyless(Props{{"other", "x"}});
  // The refusal uses up no number: the last job was 19 and the next stays 20.
  EXPECT_NE(queue_.Enqueue(*keyless), 0);
  EXPECT_EQ(QueueError(), std::string("Key property has not been supplied for job: db_name"));
  EXPECT_EQ(queue_.NextNumber(), 20u);
  EXPECT_FALSE(Exists("000000020.xjob"));
  // An unknown name at collection leaves the output as it was.
  EXPECT_NE(queue_.CollectJobs({Name("object_type_id")}, &batch), 0);
  EXPECT_EQ(QueueError(), std::string("Invalid key property: object_type_id"));
  EXPECT_EQ(batch.size(), 5u);
  // A stored file without the key stops the next Open.
  dir_.WriteFile("50.xjob", "Properties: {\"other\":1}\r\nContent-Length: 0\r\n\r\n");
  JobQueue reopened;
  reopened.directory = queue_.directory;
  reopened.AddKeyProperty(Name("db_name"));
  EXPECT_NE(reopened.Open(), 0);
  EXPECT_EQ(QueueError(), std::string("Key property has not been supplied for job: db_name"));
}

TEST_F(JobQueueTest, ARemovalWhoseFileIsGoneCountsAsDone) {
  ASSERT_QOK(queue_.Open());
  for (int i = 0; i < 3; ++i) {
    Job job;
    ASSERT_QOK(queue_.Enqueue(*job));
  }
  // Deleted without the queue's knowledge, so job 2 is still indexed when its removal is asked
  // for; the call must succeed and drop the entry.
  std::filesystem::remove(dir_.path() / "000000002.xjob");
  EXPECT_QOK(queue_.RemoveJobs({1, 2}));
  EXPECT_EQ(Indexed(), (std::vector<uint32_t>{3}));
}

// Eight producers against one consumer: every job once, each producer's
// jobs in its own order.
TEST_F(JobQueueTest, ProducersAndOneConsumer) {
  ASSERT_QOK(queue_.Open());
  constexpr int kProducers = 8;
  constexpr int kJobs = 1000;
  std::atomic<int> producing{kProducers};
  std::atomic<int> failures{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kJobs; ++i) {
        Job job(Props{{"p", std::to_string(p).c_str()}, {"i", std::to_string(i).c_str()}},
                std::to_string(p * kJobs + i));
        if (queue_.Enqueue(*job) != 0) ++failures;
      }
      --producing;
    });
  }
  std::vector<int> last(kProducers, -1);
  int delivered = 0;
  int wrong = 0;
  Job scratch;
  std::vector<uint32_t> batch;
  while (delivered < kProducers * kJobs && wrong == 0) {
    ASSERT_QOK(queue_.CollectJobs({}, &batch));
    if (batch.empty()) {
      // The producer count is read before the index. Once it is 0 nothing more can be added, so an
      // index found empty afterwards is final; in the other order a job could arrive between the
      // two checks. This exit also ends the loop when failed enqueues keep the total from being
      // reached.
      if (producing.load() == 0 && queue_.IndexCopy().empty()) break;
      std::this_thread::yield();
      continue;
    }
    for (uint32_t number : batch) {
      ASSERT_QOK(ReadJobFile(queue_, number, scratch.job));
      const int p = std::stoi(Property(*scratch, "p"));
      const int i = std::stoi(Property(*scratch, "i"));
      // Starting from -1, each producer's jobs must arrive as 0, 1, 2 and so on, so a lost,
      // repeated or reordered job breaks the step. The data ties the content to its properties:
      // producer 3, job 17 carries "3017".
      if (i != last[p] + 1 || Data(*scratch) != std::to_string(p * kJobs + i)) ++wrong;
      last[p] = i;
      ++delivered;
    }
    // Removal must come before the next collection, which would otherwise return the same jobs and
    // count them twice.
    ASSERT_QOK(queue_.RemoveJobs(batch));
  }
  for (std::thread& t : producers) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(delivered, kProducers * kJobs);
  EXPECT_TRUE(queue_.IndexCopy().empty());
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

}  // namespace
