// Fuzzes the download list's reader and writer over arbitrary files.
//
// The reader must give exactly the bytes before the first Ctrl-Z with each
// CR LF folded to LF, in pieces of 1 to 79 characters that end at a line
// feed or at the limit, and say truly which pieces begin a line; and then,
// as its tail, exactly the bytes from the first Ctrl-Z to the end. Those
// pieces, passed through the update's own choice of which to rewrite (line
// starts that are ARC entries with a ZIP name) and written by the writer,
// must come out as the same lines of the same lengths, each line feed as
// CR LF, followed by the tail unchanged; and the writer's file read back
// gives the text and the tail again.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "listupdater/entry.h"
#include "listupdater/text_file.h"
#include "host/unique_fd.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "invariant broken: %s\n", what);
    abort();
  }
}

host::UniqueFd FileWith(std::string_view bytes) {
  host::UniqueFd fd(::memfd_create("list", MFD_CLOEXEC));
  Check(fd.valid(), "cannot make a memory file");
  Check(::write(fd.get(), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()),
        "cannot fill the memory file");
  ::lseek(fd.get(), 0, SEEK_SET);
  return fd;
}

std::string Contents(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  off_t at = 0;
  while ((n = ::pread(fd, buf, sizeof buf, at)) > 0) {
    out.append(buf, static_cast<size_t>(n));
    at += n;
  }
  return out;
}

// The text the reader must give: up to the first Ctrl-Z, CR LF as LF.
std::string ExpectedText(std::string_view raw) {
  raw = raw.substr(0, raw.find('\x1a'));
  std::string text;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    text += raw[i];
  }
  return text;
}

std::string WithCrLf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The raw bytes from the first Ctrl-Z on ("" when there is none).
std::string ExpectedTail(std::string_view raw) {
  size_t z = raw.find('\x1a');
  return z == std::string_view::npos ? std::string() : std::string(raw.substr(z));
}

// Reads all of `fd` as pieces, checking their shape; returns them joined,
// and the tail in `*tail`.
std::string ReadAll(host::UniqueFd fd, std::vector<std::string>* pieces, std::vector<bool>* starts,
                    std::string* tail) {
  lstup::TextReader reader(std::move(fd), "DLINDEX.BBS");
  std::string piece, err, joined;
  bool at_line_start = true;
  for (;;) {
    lstup::TextReader::Result r = reader.ReadPiece(&piece, &err);
    Check(r != lstup::TextReader::Result::kError, "a memory file never fails to read");
    if (r == lstup::TextReader::Result::kEnd) break;
    Check(!piece.empty() && piece.size() <= lstup::kMaxPiece, "a piece has 1 to 79 characters");
    size_t lf = piece.find('\n');
    Check(lf == std::string::npos || lf + 1 == piece.size(), "a line feed ends its piece");
    Check(reader.piece_starts_line() == at_line_start, "a piece begins a line just after a line feed");
    at_line_start = piece.back() == '\n';
    joined += piece;
    if (pieces != nullptr) {
      pieces->push_back(piece);
      starts->push_back(reader.piece_starts_line());
    }
  }
  tail->clear();
  for (;;) {
    lstup::TextReader::Result r = reader.ReadTail(&piece, &err);
    Check(r != lstup::TextReader::Result::kError, "a memory file never fails to read");
    if (r == lstup::TextReader::Result::kEnd) break;
    *tail += piece;
  }
  return joined;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> pieces;
  std::vector<bool> starts;
  std::string tail;
  std::string text = ReadAll(FileWith(raw), &pieces, &starts, &tail);
  Check(text == ExpectedText(raw), "the text before Ctrl-Z comes through, CR LF as LF");
  Check(tail == ExpectedTail(raw), "the tail is every byte from the first Ctrl-Z on");

  host::UniqueFd out(::memfd_create("new", MFD_CLOEXEC));
  Check(out.valid(), "cannot make a memory file");
  host::UniqueFd keep(::dup(out.get()));
  lstup::TextWriter writer(std::move(out), "DLINDEX.$$$");
  std::string written, name, zip, err;
  for (size_t i = 0; i < pieces.size(); ++i) {
    std::string piece = pieces[i];
    if (starts[i] && lstup::IsArcEntry(piece, &name) && lstup::ZipNameOf(name, &zip)) {
      Check(lstup::RewriteEntry(&piece, zip, 123'456), "an entry takes a size that fits");
    }
    Check(piece.size() == pieces[i].size() && (piece.back() == '\n') == (pieces[i].back() == '\n'),
          "a piece keeps its length and line end");
    written += piece;
    Check(writer.Write(piece, &err), "a memory file takes every write");
  }
  Check(writer.WriteRaw(tail, &err), "a memory file takes every write");
  Check(writer.Finish(&err), "a memory file finishes");
  std::string file = Contents(keep.get());
  Check(file == WithCrLf(written) + tail, "the writer puts CR LF for each line feed, the tail raw");

  ::lseek(keep.get(), 0, SEEK_SET);
  std::string tail_again;
  Check(ReadAll(std::move(keep), nullptr, nullptr, &tail_again) == written && tail_again == tail,
        "the written list reads back as written");
  return 0;
}
