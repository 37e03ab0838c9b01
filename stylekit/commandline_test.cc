/*
 * Puts each sample first parameter through the three request checks of the header and compares the
 * one that accepts it with the request expected.
 */
#include "stylekit/commandline.h"

#include <gtest/gtest.h>

namespace {

TEST(ProgramRequestTest, EachRequestIsAskedByItsOwnFormsOnly) {
  enum Request { kNone, kScreen, kText, kVersion };
  const struct {
    const char* first;
    Request request;
  } kCases[] = {
      {"", kScreen},        {"/?", kScreen},     {"?", kScreen},
      {"-?", kScreen},      {"\x01/N", kScreen}, {"\x1f", kScreen},
      {"--help", kText},    {"-h", kText},       {"--version", kVersion},
      {" ", kNone},         {" /?", kNone},      {"/N", kNone},
      {"/h", kNone},        {"-H", kNone},       {"--HELP", kNone},
      {"--Version", kNone}, {"/V", kNone},       {"/?x", kNone},
      {"\x7f", kNone},      {"\xe1", kNone},
  };
  for (const auto& c : kCases) {
    // The first check to accept decides, so an overlap shows only the earlier one. "\x01/N" sorts
    // below " " and gives kScreen; "\xe1" gives kNone only if bytes compare as unsigned.
    const Request found = IsHelpRequest(c.first)       ? kScreen
                          : IsHelpTextRequest(c.first) ? kText
                          : IsVersionRequest(c.first)  ? kVersion
                                                       : kNone;
    EXPECT_EQ(found, c.request) << '"' << c.first << '"';
  }
}

}  // namespace
