// The terminal on POSIX: what only the POSIX files of the platform and
// their tests use. POSIX builds only.
#pragma once

#include <string_view>

#include "platform/terminal/terminal.h"

namespace platform {

// The terminal on standard input and standard output. Output goes through
// a non-blocking file description of its own where standard output is a
// terminal or a pipe (opened anew, so that the shell's description keeps
// its blocking mode), else through standard output itself. TERM decides
// whether a terminal shows the screen: not when it is "dumb" or unset (an
// editor's shell buffer, some logs).
class PosixTerminal final : public TerminalIo {
 public:
  int WriteSome(std::string_view bytes, std::size_t& written) override;
  WaitResult WaitWritable(int timeout_ms) override;
  ReadResult Read(std::string& bytes, int timeout_ms, std::size_t most,
                  Arrival& arrival) override;
  ReadResult AwaitInput(int timeout_ms) override;
  std::size_t QueuedInput() override;
  bool NextArrival(Arrival& arrival) override;
  void LookAtInput() override;
  bool InputIsTerminal() override;
  // The terminal's input queue, when the console has it in raw mode; the
  // terminal driver keeps it on Ctrl+C (the output must not be lost then).
  void DiscardPendingInput() override;
  bool Foreground() override;
  void Retake() override;
  void Pause(int timeout_ms) override;
  Output OutputKind() override;
  bool Size(int& columns, int& rows) override;
  // Chooses the output description, installs the signal handlers, then
  // enters raw mode if the program is in the foreground.
  void TakeOver(std::string_view leave_sequence) override;
  void HandBack(bool leave_delivered) override;
  void HoldStops() override;
  void ReleaseStops() override;
  std::int64_t NowMs() override;

 private:
  void OpenOutput();

  bool terminal_input_ = false;  // standard input is a terminal
  int out_fd_ = 1;
  // out_fd_ is a non-blocking description of our own; else writes to a
  // terminal or pipe are sent in small pieces, each only once the output
  // reports room.
  bool own_nonblocking_ = false;
  bool may_block_ = false;
};

// Standard input in raw mode, keeping Ctrl+C as SIGINT: no echo, no line
// editing, bytes as they come, no other key taken by the terminal driver
// (Ctrl+\, Ctrl+V and Ctrl+S are keys; Ctrl+Z suspends), no output
// processing. The modes found the first time are kept for
// HandTerminalBack. Signals are held back while the modes change, so that
// a handler always knows whether to put them back. False when standard
// input is no terminal, the program is not in its foreground (it would be
// stopped), or the modes cannot be set. Install the handlers first.
bool EnterRawMode();

// Keeps the bytes that hand the screen back to the terminal (attributes,
// autowrap, cursor; at most 63, empty when output is no terminal) for the
// signals' owner to send at a fatal end or a stop, and registers the
// terminal's undo with it.
void KeepLeaveSequence(std::string_view leave_sequence);

}  // namespace platform
