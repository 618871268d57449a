/*
 * Compares the escaped text with what a terminal should receive, byte for byte.
 */
#include "host/printable.h"

#include <gtest/gtest.h>

namespace {

TEST(Printable, ShowsControlCharactersInsteadOfSendingThem) {
  using host::Printable;
  EXPECT_EQ(Printable("GAME.ARC"), "GAME.ARC");
  EXPECT_EQ(Printable("a\x1b[2Jb"), "a^[[2Jb");
  EXPECT_EQ(Printable("x\ry\nz\x7f"), "x^My^Jz^?");
  EXPECT_EQ(Printable("t.txt\tok"), "t.txt^Iok");
  EXPECT_EQ(host::PrintableKeepingTabs("t.txt\tok\x1b[2J\r"), "t.txt\tok^[[2J^M");
  // The literal is split so that "\x9b" does not take in the '2'.
  EXPECT_EQ(Printable("\xc2\x9b" "2J"), "\\x9b2J");
  EXPECT_EQ(Printable("caf\xc3\xa9"), "caf\xc3\xa9");
}

}  // namespace
