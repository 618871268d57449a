/*
 * Pins the exact text Render() gives for a pipeline, for one stage with both redirections, and for
 * an empty command.
 */
#include "converter/dos/command.h"

#include <gtest/gtest.h>

namespace packrat {
namespace {

TEST(CommandRender, JoinsStagesArgumentsAndRedirections) {
  SimpleCommand echo{"echo", {Word::Literal("y")}, {}, {}};
  SimpleCommand del{"del", {Word::DosName("convert.tmp\\*.*")}, {}, Word::DosName("nul")};
  EXPECT_EQ((Command{{echo, del}}.Render()), "/C echo y | del convert.tmp\\*.* >nul");
  // The host path holds a space, a '/' and a '<', and all three must come out untouched and
  // unquoted.
  SimpleCommand pk{"pkarc",
                   {Word::Literal("ax"), Word::HostPath("/d l/F<O"), Word::DosName("convert.tmp\\*.*")},
                   Word::DosName("..\\RatNotes.Tmp"),
                   Word::DosName("nul")};
  EXPECT_EQ((Command{{pk}}.Render()), "/C pkarc ax /d l/F<O convert.tmp\\*.* <..\\RatNotes.Tmp >nul");
  EXPECT_EQ(Command{}.Render(), "");
}

}  // namespace
}  // namespace packrat
