// Finding the user base the way the board is set up: RA names the directory
// of CONFIG.RA, and the first record of CONFIG.RA names the directory of
// USERS.BBS.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/base/shortstring.h"

inline constexpr std::size_t kConfigRecordSize = 6331;

// The first record of CONFIG.RA as last read; all zero until then.
extern std::array<std::uint8_t, kConfigRecordSize> ConfigRecord;

// The directory of USERS.BBS: the ShortString at offset 995 of ConfigRecord.
ShortString BasePath();

// Opens CONFIG.RA (kept open until the next call), reads its first record
// and opens USERS.BBS in the directory it names as UserBase, at its first
// record. When either file cannot be opened under both of its names, writes
// where it searched and ends the program: kNoConfigExit for CONFIG.RA,
// kNoUserBaseExit for USERS.BBS.
void OpenUserBase();

// The exit codes of a lookup that finds no CONFIG.RA, or no USERS.BBS.
inline constexpr int kNoConfigExit = 34;
inline constexpr int kNoUserBaseExit = 33;
