/*
 * Runs LookupEnvironment over small hand-built environments, covering near-miss names, duplicates,
 * extra '=' signs and the default length limit, where 300 characters come back as 255.
 */
#include "converter/dos/environment.h"

#include <gtest/gtest.h>

namespace packrat {
namespace {

TEST(LookupEnvironment, ExactNameFirstEntryValueBehindFirstEquals) {
  struct {
    std::vector<std::string> env;
    std::string value;
  } cases[] = {
      {{}, ""},
      {{"PATH=/bin"}, ""},
      {{"PACKRAT="}, ""},
      {{"PACKRAT=Hello"}, "Hello"},
      {{"PACKRATX=no", "PACKRAT=yes"}, "yes"},
      {{"XPACKRAT=no"}, ""},
      {{"packrat=lower"}, ""},
      {{"PACKRAT=a=b=c"}, "a=b=c"},
      {{"PACKRAT=first", "PACKRAT=second"}, "first"},
      {{"PACKRAT"}, ""},
      {{"PACKRAT=" + std::string(300, 'x')}, std::string(255, 'x')},
  };
  for (const auto& c : cases) {
    // These pointers borrow the strings in c.env, which outlive the call; the closing nullptr is
    // what ends the scan.
    std::vector<char*> envp;
    for (const std::string& e : c.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    EXPECT_EQ(LookupEnvironment(envp.data(), "PACKRAT"), c.value);
  }
  EXPECT_EQ(LookupEnvironment(nullptr, "PACKRAT"), "");
}

}  // namespace
}  // namespace packrat
