/*
 * Plays both ends of the job channel within one process, with a thread as the job where the two
 * sides must run at the same time. A request passes pipe ends and logged changes to the job, which
 * writes into the pipes, reports, and waits until the run closes its end. Further tests cover a
 * peer that has gone and the way logged changes reach a directory listing that was read earlier.
 */
#include "converter/driver/job_channel.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "host/listing.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace packrat {
namespace {

// Returns only when every copy of the write end is closed, so a test must close its own and the
// job's copies first or this blocks.
std::string ReadPipe(int fd) {
  std::string data;
  char buf[256];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) data.append(buf, static_cast<size_t>(n));
  return data;
}

TEST(JobChannel, ARequestCarriesItsCapturesAndChangesLargerThanTheSocketHolds) {
  host::UniqueFd run_end, job_end;
  ASSERT_TRUE(MakeJobChannel(&run_end, &job_end));
  int screen[2], output[2];
  ASSERT_EQ(::pipe(screen), 0);
  ASSERT_EQ(::pipe(output), 0);
  host::UniqueFd screen_read(screen[0]), screen_write(screen[1]);
  host::UniqueFd output_read(output[0]), output_write(output[1]);
  ListingLog log;
  // About 1.4 million bytes in all, so the sender may have to wait until the other end reads. That
  // is why the job runs in a thread.
  for (int i = 0; i < 50000; ++i) log.Added("some/directory/NEW" + std::to_string(i) + ".ZIP");
  log.Removed("some/directory/OLD.ARC");

  // The job: one request answered, then the run's end of the channel closes.
  JobRequest got;
  // These starting values fail the checks at the end if the second receive never runs.
  std::string first_err, end_err = "not reached";
  bool second = true;
  std::thread job([&] {
    if (!ReceiveJobRequest(job_end.get(), &got, &first_err)) return;
    EXPECT_EQ(::write(got.screen.get(), "screen", 6), 6);
    EXPECT_EQ(::write(got.output.get(), "output", 6), 6);
    // The request outlives the thread, so without these resets its descriptors would hold the
    // pipes open and ReadPipe would never see their end.
    got.screen.Reset();
    got.output.Reset();
    SendJobReport(job_end.get(), JobReport{3, 2, 1, true, false});
    second = ReceiveJobRequest(job_end.get(), &got, &end_err);
  });
  EXPECT_TRUE(SendJobRequest(run_end.get(), 41, screen_write.get(), output_write.get(), log.Since(0)));
  screen_write.Reset();
  output_write.Reset();
  JobReport report;
  EXPECT_TRUE(ReceiveJobReport(run_end.get(), &report));
  // Must come before the join: the job is waiting for a second request, and only this close ends
  // its wait.
  run_end.Reset();
  job.join();

  EXPECT_EQ(first_err, "");
  EXPECT_EQ(got.index, 41u);
  EXPECT_EQ(got.changes, log.Since(0));
  EXPECT_EQ(ReadPipe(screen_read.get()), "screen");
  EXPECT_EQ(ReadPipe(output_read.get()), "output");
  EXPECT_EQ(report.converted, 3);
  EXPECT_EQ(report.erased, 2);
  EXPECT_EQ(report.kept, 1);
  EXPECT_TRUE(report.any_not_line);
  EXPECT_FALSE(report.all_ok);
  // The run's closing its end between requests is the job's end of input.
  EXPECT_FALSE(second);
  EXPECT_EQ(end_err, "");
}

TEST(JobChannel, AJobThatIsGoneNeitherTakesRequestsNorReports) {
  host::UniqueFd run_end, job_end;
  ASSERT_TRUE(MakeJobChannel(&run_end, &job_end));
  host::UniqueFd null_fd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  // Half a report, then the end.
  ASSERT_EQ(::write(job_end.get(), "x", 1), 1);
  // One byte is less than a JobReport, so the receiver meets the end early and must refuse the
  // partial report.
  job_end.Reset();
  JobReport report;
  EXPECT_FALSE(ReceiveJobReport(run_end.get(), &report));
  // The send has to fail with an error; a SIGPIPE would kill the test program.
  EXPECT_FALSE(SendJobRequest(run_end.get(), 0, null_fd.get(), -1, ""));
}

TEST(ListingLog, KeepsPositionsAcrossTrimsAndItsChangesReachTheListings) {
  test_support::TempDir dir("listing_log");
  test_support::Spit(dir / "OLD.ARC", "old");
  host::DirListings listings;
  // The first lookup reads the directory; later ones are answered from that reading.
  ASSERT_EQ(listings.FindEntryIgnoringCase(dir.path(), "old.arc"), "OLD.ARC");
  // Made by someone after the listing was read: not seen until told.
  test_support::Spit(dir / "New.Zip", "new");
  EXPECT_EQ(listings.FindEntryIgnoringCase(dir.path(), "NEW.ZIP"), "");

  ListingLog log;
  log.Added(dir / "Gone.Zip");
  log.Added(dir / "New.Zip");
  log.Removed(dir / "OLD.ARC");
  EXPECT_EQ(log.end(), 3u);
  // Drops Gone.Zip at position 0. New.Zip and OLD.ARC keep positions 1 and 2, and the end stays 3.
  log.TrimBefore(1);
  EXPECT_EQ(log.size(), 2u);
  EXPECT_EQ(log.end(), 3u);
  // Positions before the trim give what is held.
  EXPECT_EQ(log.Since(0), log.Since(1));
  std::string removed = dir / "OLD.ARC";
  removed.insert(removed.begin(), '-');
  removed.push_back('\0');
  EXPECT_EQ(log.Since(2), removed);
  EXPECT_EQ(log.Since(3), "");

  ApplyListingChanges(log.Since(1), &listings);
  EXPECT_EQ(listings.FindEntryIgnoringCase(dir.path(), "new.zip"), "New.Zip");
  // Still one read: New.Zip became visible through the log, not through a second look at the
  // directory.
  EXPECT_EQ(listings.reads(), 1);
}

}  // namespace
}  // namespace packrat
