// The line between a run that converts several files at once and one of its
// job processes: a connected pair of local stream sockets that lives as long
// as the job. The run sends a request per file (the file's place in the found
// list, the descriptors of its captures, and the changes to the collection's
// listings that the job has not seen yet); the job answers with its report.
// The run closing its end tells an idle job to end.
#pragma once

#include <stddef.h>

#include <deque>
#include <string>
#include <string_view>

#include "host/unique_fd.h"

namespace host {
class DirListings;
}

namespace packrat {

/// What a job reports of one file when its conversion ended normally.
struct JobReport {
  int converted = 0, erased = 0, kept = 0;
  bool any_not_line = false;
  bool all_ok = true;
};

/// One file for a job: its place in the found list, its captures (the
/// screen; the back-ends' output when standard output is another file, else
/// invalid) and the listings' changes (see ListingLog::Since).
struct JobRequest {
  size_t index = 0;
  host::UniqueFd screen;
  host::UniqueFd output;
  std::string changes;
};

/// What the run made and erased in the collection, in order, for the jobs
/// that have not seen it yet. Positions count every change ever logged, so
/// that trimming moves no job's position.
class ListingLog {
 public:
  void Added(const std::string& path) { entries_.push_back("+" + path); }
  void Removed(const std::string& path) { entries_.push_back("-" + path); }
  /// The position after the last change logged.
  size_t end() const { return base_ + entries_.size(); }
  /// The changes from position `from` (at least the first one held) to the
  /// end, in the form ApplyListingChanges takes.
  std::string Since(size_t from) const;
  /// Drops the changes before position `pos`: every job has seen them.
  void TrimBefore(size_t pos);
  /// The number of changes held.
  size_t size() const { return entries_.size(); }

 private:
  std::deque<std::string> entries_;
  size_t base_ = 0;  // the position of entries_.front()
};

/// Enters changes that ListingLog::Since gave into `listings`.
void ApplyListingChanges(std::string_view changes, host::DirListings* listings);

/// Makes the socket pair for one job (both ends close on exec). false with
/// errno set on failure.
bool MakeJobChannel(host::UniqueFd* run_end, host::UniqueFd* job_end);

/// Sends a request on `fd`; `output_fd` may be -1. false with errno set when
/// the job is gone or the socket failed.
bool SendJobRequest(int fd, size_t index, int screen_fd, int output_fd, std::string_view changes);

/// Waits for the next request on `fd`. false at the channel's end: `*err`
/// is "" when the run closed it between requests, else what went wrong.
bool ReceiveJobRequest(int fd, JobRequest* request, std::string* err);

/// Sends a report on `fd`; false with errno set on failure.
bool SendJobReport(int fd, const JobReport& report);

/// Waits for a report on `fd`; false when the job ended (or the socket
/// failed) before a whole report came.
bool ReceiveJobReport(int fd, JobReport* report);

}  // namespace packrat
