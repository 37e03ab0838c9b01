// stylebrowse: lists the Name, Location and Handle of every caller in the
// board's USERS.BBS, stored and in a style chosen from a menu, page by page;
// with "/C" it restyles the whole user base after a yes/no question per
// field. The user base is found through RA and CONFIG.RA afresh in every
// cycle of menu and listing.

#include <string>

#include "browse/help.h"
#include "browse/listing.h"
#include "browse/lookup.h"
#include "browse/screens.h"
#include "browse/state.h"
#include "platform/console/console.h"
#include "platform/console/dos.h"
#include "stylekit/commandline.h"
#include "stylekit/credits.h"
#include "stylekit/cursor.h"
#include "userbase/userbase.h"

namespace {

constexpr char kCtrlB = 2;

}  // namespace

int main(int argc, char** argv) {
  // The usage and the version, asked the Unix way, are answered before the
  // screen or any file is touched.
  platform::SetCommandLine(argc, argv);
  if (IsHelpTextRequest(platform::ParamStr(1))) {
    platform::PrintLineAndEnd(kHelpText);
  }
  if (IsVersionRequest(platform::ParamStr(1))) {
    platform::PrintLineAndEnd("stylebrowse " + std::string(kVersion));
  }
  platform::StartProgram(argc, argv);
  platform::ClearWindow();
  DrawFrame();
  ShowStartBanner();
  if (IsHelpRequest(platform::ParamStr(1))) ShowUsage();
  CursorOff();

  do {
    DrawFrame();
    ChooseStyle();
    platform::ClearWindow();
    platform::SetWindow(1, 4, 78, 24);
    OpenUserBase();
    BrowseUsers();
    CursorOn();
  } while (LastKey != kCtrlB);

  CloseBase();
  EndOfBase();
  ShowClosing();
}
