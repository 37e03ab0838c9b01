// The texts both programs show on their banners and closing screens: the
// title with its credit, and the list of support boards. The information
// and list lines share one grid of columns 12, 16, 21, 8 and 6 characters
// wide; in the information line one phrase takes the first two.
#pragma once

#include <string_view>

// The title ends in the code page 437 beta sign (0xE1). The version in it is
// the one version of the programs: --version, the build and the package
// take it from here.
inline constexpr std::string_view kTitleAndCredit =
    "Namesmith v 1.20\xE1 - restyles the names of your callers";

// The version the banner shows, between "v " and the beta sign: "1.20".
inline constexpr std::string_view kVersion = [] {
  const std::size_t start = kTitleAndCredit.find(" v ") + 3;
  return kTitleAndCredit.substr(start, kTitleAndCredit.find('\xE1') - start);
}();

inline constexpr std::string_view kClosingInformation =
    "Sysop and board name        Phone number         Speed   Hours ";
inline constexpr std::string_view kClosingHeading =
    "Support boards, open to every caller";
inline constexpr std::string_view kClosingBoards[] = {
    "Mara Quill  Lantern Point   +1-555-0142          33600   24h   ",
    "Otto Brenn  Harbour Lights  +1-555-0177          28800   22-06 ",
    "Ines Varga  The Iron Gate   +1-555-0103          14400   24h   ",
    "Teo Lind    Northwind       +1-555-0168          57600   20-08 ",
};

static_assert(kClosingInformation.size() == 63);
static_assert(kClosingHeading.size() == 36);
static_assert(kClosingBoards[0].size() == 63 &&
              kClosingBoards[1].size() == 63 &&
              kClosingBoards[2].size() == 63 && kClosingBoards[3].size() == 63);
