/*
 * Holds the two request checks to their exact spellings, with near misses in case, spacing and
 * trailing characters that have to be refused.
 */
#include "stylekit/commandline.h"

#include <gtest/gtest.h>

namespace {

TEST(ProgramRequestTest, HelpIsAskedByTheDosAndUnixFormsOrByNoParameter) {
  // "\xe1" must count as 225: a signed comparison would sort it below the space.
  const struct {
    const char* first;
    bool help;
  } kCases[] = {
      {"", true},        {"/?", true},   {"?", true},      {"-?", true},
      {"--help", true},  {"-h", true},   {"\x01/N", true}, {"\x1f", true},
      {" ", false},      {" /?", false}, {"/N", false},    {"/h", false},
      {"--HELP", false}, {"/?x", false}, {"\x7f", false},  {"\xe1", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(IsHelpRequest(c.first), c.help) << '"' << c.first << '"';
  }
  EXPECT_TRUE(IsVersionRequest("--version"));
  EXPECT_FALSE(IsVersionRequest("--Version"));
  EXPECT_FALSE(IsVersionRequest("/V"));
}

}  // namespace
