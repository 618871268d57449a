// What one stand-in command asks for, once its words are checked against the
// stand-in table; and where the stand-in reports: progress lines on one
// descriptor, a one-line failure naming the archive on another.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "archivers/standin_table.h"

namespace host {
class DirListings;
}

namespace packrat::archivers {

/// A checked command: unpack BASE into DIR, or pack DIR/*.* into BASE.
struct Request {
  const StandinSpec* spec = nullptr;
  bool pack = false;
  std::string base;
  std::string dir;                      ///< unpack target, or the directory of DIR/*.*
  bool read_comment = false;            ///< ZIP -z
  bool drop_comment = false;            ///< ARC "ax"
  int level_text = 0, level_binary = 0; ///< zip's levels; 0: zip's default
  bool date_newest = false;             ///< ZIP -o
  /// The caller's directory listings for completing BASE (nullptr: each
  /// completion reads the directory); a new archive is entered into them.
  host::DirListings* listings = nullptr;
  /// The caller's scratch directory to reuse (StandinContext::scratch), or "".
  std::string scratch;
  bool caller_syncs = false;  ///< StandinContext::caller_syncs
};

/// Checks `args` (the words after the program name) against the forms of
/// `spec`: words by position, so a base name that begins with a dash is a
/// name; the command word and PKZIP's options in any letter case. false when
/// they are none of its forms.
bool ParseRequest(const StandinSpec& spec, const std::vector<std::string>& args, Request* req);

/// The stand-in's three descriptors and its name for messages.
class Reporter {
 public:
  Reporter(std::string_view name, int in_fd, int out_fd, int err_fd)
      : name_(name), in_fd_(in_fd), out_fd_(out_fd), err_fd_(err_fd) {}

  /// Writes "NAME: ARCHIVE: MESSAGE" as one line to the error descriptor,
  /// control characters escaped (host::Printable); returns kStandinFailed.
  int Fail(const std::string& archive, const std::string& message) const;
  /// Writes `text`, escaped, as one line to the progress descriptor.
  void Progress(const std::string& text) const;
  /// Writes "NAME: usage: TEXT" to the error descriptor; returns kStandinUsage.
  int Usage(std::string_view text) const;

  int in_fd() const { return in_fd_; }
  int out_fd() const { return out_fd_; }

 private:
  std::string name_;
  int in_fd_, out_fd_, err_fd_;
};

}  // namespace packrat::archivers
