/*
 * Checks TextReader and TextWriter on real files, comparing whole contents byte for byte. Reading
 * tests write raw bytes to a file and read them back as pieces and, behind a Ctrl-Z, as a raw
 * tail; writing tests do the reverse and slurp the result. Inputs of 200000 bytes, and one cut to
 * fit the 64 KiB buffer exactly, drive the refill and flush paths. A directory and /dev/full
 * supply the read and write failures.
 */
#include "listupdater/text_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace lstup {
namespace {

class TextFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }

  // Reuses one path; O_TRUNC drops the previous case's bytes. The check is an EXPECT because
  // gtest's ASSERT macros need a function returning void.
  std::string Put(const std::string& bytes) {
    std::string path = dir_ + "/in";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    return path;
  }

  // Every piece of `bytes`, each marked "+" when it starts a line.
  std::vector<std::string> Pieces(const std::string& bytes) {
    // The path's descriptor passes to the reader, which owns it from here on.
    TextReader reader(host::UniqueFd(::open(Put(bytes).c_str(), O_RDONLY)), "in");
    std::vector<std::string> out;
    std::string piece, err;
    while (reader.ReadPiece(&piece, &err) == TextReader::Result::kPiece) {
      out.push_back((reader.piece_starts_line() ? "+" : "") + piece);
    }
    EXPECT_EQ(err, "");
    return out;
  }

  test_support::TempDir tmp_{"lstup_text"};
  // Initialised from tmp_, so it must stay declared after it.
  std::string dir_ = tmp_.path();
};

// The two edge cases differ by one character: 78 and the folded line feed make exactly 79, one
// piece. With 79 the piece is full before the line feed, which then comes alone as "\n", without
// "+" since it continues the line.
TEST_F(TextFileTest, ReadsTextModePieces) {
  using V = std::vector<std::string>;
  const std::string s79(79, 'x'), s78(78, 'y');
  const struct {
    const char* what;
    std::string bytes;
    V want;
  } cases[] = {
      {"empty", "", V{}},
      {"CR LF and bare LF", "a\r\nb\nc\r\n", V{"+a\n", "+b\n", "+c\n"}},
      {"last line without line end", "a\r\nlast", V{"+a\n", "+last"}},
      {"lone CR stays", "a\rb\r\n\r", V{"+a\rb\n", "+\r"}},
      {"Ctrl-Z ends the input", "a\r\nb\x1a" "c\r\nd\r\n", V{"+a\n", "+b"}},
      {"Ctrl-Z behind a CR", "a\r\x1a\n", V{"+a\r"}},
      {"Ctrl-Z first", "\x1a" "a\r\n", V{}},
      {"78 characters and CR LF fit one piece", s78 + "\r\n", V{"+" + s78 + "\n"}},
      {"79 characters and CR LF", s79 + "\r\nz\r\n", V{"+" + s79, "\n", "+z\n"}},
      {"long line in pieces", s79 + s79 + "ab\r\n", V{"+" + s79, s79, "ab\n"}},
      {"NUL bytes kept", std::string("a\0b\n", 4), V{std::string("+a\0b\n", 5)}},
  };
  for (const auto& c : cases) EXPECT_EQ(Pieces(c.bytes), c.want) << c.what;
}

TEST_F(TextFileTest, TheTailFromTheFirstCtrlZComesRaw) {
  // The text stops at the first Ctrl-Z; the tail is that Ctrl-Z and every
  // byte behind it, CR LF pairs and further Ctrl-Zs unchanged.
  const std::string big(200000, 't');
  const struct {
    const char* what;
    std::string bytes;
    std::string text;  // the pieces joined
    std::string tail;
  } cases[] = {
      {"no Ctrl-Z: no tail", "a\r\nb\r\n", "a\nb\n", ""},
      {"Ctrl-Z at the end", "a\r\n\x1a", "a\n", "\x1a"},
      {"Ctrl-Z in a line", "ab\x1a" "cd\r\ne\n\x1a", "ab", "\x1a" "cd\r\ne\n\x1a"},
      {"Ctrl-Z behind a CR", "a\r\x1a\n", "a\r", "\x1a\n"},
      {"Ctrl-Z first", "\x1a" "a\r\n", "", "\x1a" "a\r\n"},
      {"a tail longer than the buffer", "x\x1a" + big, "x", "\x1a" + big},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TextReader reader(host::UniqueFd(::open(Put(c.bytes).c_str(), O_RDONLY)), "in");
    std::string piece, err, text, tail;
    while (reader.ReadPiece(&piece, &err) == TextReader::Result::kPiece) text += piece;
    while (reader.ReadTail(&piece, &err) == TextReader::Result::kPiece) tail += piece;
    EXPECT_EQ(err, "");
    EXPECT_EQ(text, c.text);
    // Not EXPECT_EQ, which would print up to 200000 bytes on a mismatch.
    EXPECT_TRUE(tail == c.tail) << tail.size() << " bytes";
    // Reading the tail does not reopen the text: ReadPiece still reports the end.
    EXPECT_EQ(reader.ReadPiece(&piece, &err), TextReader::Result::kEnd);
  }
}

TEST_F(TextFileTest, CrLfAcrossTheBufferEdgeIsOnePair) {
  // The pair straddles the reader's 64 KiB buffer: it must still fold.
  std::string bytes;
  while (bytes.size() < (1 << 16) - 1) bytes += std::string(77, 'q') + "\r\n";
  // The loop stops at 830 lines of 79 bytes, 65570 in all; the cut to 65535 falls inside a run of
  // 'q'. The '\r' added next is thus the last byte of the first full buffer and its '\n' the first
  // byte of the next read.
  bytes.resize((1 << 16) - 1);
  bytes += "\r\nend\r\n";
  std::vector<std::string> pieces = Pieces(bytes);
  std::string joined;
  for (const std::string& p : pieces) {
    EXPECT_EQ(p.find('\r'), std::string::npos);
    // Takes off the "+" that Pieces added; the data itself holds none.
    joined += p[0] == '+' ? p.substr(1) : p;
  }
  std::string want;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The expected text is folded independently of the reader. Looking one byte ahead is fine at
    // the end too, where std::string yields a NUL.
    if (bytes[i] == '\r' && bytes[i + 1] == '\n') continue;
    want += bytes[i];
  }
  EXPECT_EQ(joined, want);
}

TEST_F(TextFileTest, ReadErrorIsNoEnd) {
  // A directory opens for reading on this host but every read fails.
  TextReader reader(host::UniqueFd(::open(dir_.c_str(), O_RDONLY)), "DLINDEX.BAK");
  std::string piece, err;
  EXPECT_EQ(reader.ReadPiece(&piece, &err), TextReader::Result::kError);
  EXPECT_EQ(err, "cannot read 'DLINDEX.BAK': Is a directory");
  // The second call answers from the stored errno; an error must not turn into an end on retry.
  EXPECT_EQ(reader.ReadPiece(&piece, &err), TextReader::Result::kError);
}

// The '\r' already in "b\r\n" is kept and the line feed still gains its own, hence "b\r\r\n". The
// long write overflows the buffer, so Put has to flush midway without losing or reordering bytes.
TEST_F(TextFileTest, WritesLineFeedsAsCrLf) {
  std::string path = dir_ + "/out";
  TextWriter writer(host::UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT, 0644)), "out");
  std::string err, big(200000, 'b');
  ASSERT_TRUE(writer.Write("a\nb\r\n", &err));
  ASSERT_TRUE(writer.Write(big + "\n", &err));
  ASSERT_TRUE(writer.Write("last", &err));
  ASSERT_TRUE(writer.Finish(&err)) << err;
  std::string got = test_support::Slurp(path);
  EXPECT_EQ(got, "a\r\nb\r\r\n" + big + "\r\nlast");
}

TEST_F(TextFileTest, RawWritesKeepTheirLineFeeds) {
  std::string path = dir_ + "/out";
  TextWriter writer(host::UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT, 0644)), "out");
  std::string err;
  ASSERT_TRUE(writer.Write("a\n", &err));
  // Follows a Write in the same buffer: the line feed of "a\n" is expanded while the bare one
  // behind 'b' is not, so the mode belongs to the call and not to the writer.
  ASSERT_TRUE(writer.WriteRaw("\x1a" "b\nc\r\n", &err));
  ASSERT_TRUE(writer.Finish(&err)) << err;
  std::string got = test_support::Slurp(path);
  EXPECT_EQ(got, "a\r\n\x1a" "b\nc\r\n");
}

TEST_F(TextFileTest, FullDiskIsAnError) {
  // /dev/full refuses every write with ENOSPC.
  TextWriter writer(host::UniqueFd(::open("/dev/full", O_WRONLY)), "DLINDEX.BBS");
  std::string err;
  // Succeeds because the text merely enters the buffer; the refusal shows when Finish flushes it,
  // which is why a caller must check Finish too.
  ASSERT_TRUE(writer.Write("buffered\n", &err));
  EXPECT_FALSE(writer.Finish(&err));
  EXPECT_EQ(err, "cannot write 'DLINDEX.BBS': No space left on device");
}

}  // namespace
}  // namespace lstup
