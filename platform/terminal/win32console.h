// What the Windows files of the terminal room share: console key events
// as the bytes the key decoder takes. Windows builds only.
#pragma once

#include <windows.h>

#include <string>

#include "platform/base/win32.h"

namespace platform {

// The bytes the key decoder takes for the PC key of a console key event
// (nothing for a key released, or one that is only a modifier), appended
// once for each repeat.
void AppendKeyBytes(const KEY_EVENT_RECORD& key, std::string& bytes);

}  // namespace platform
