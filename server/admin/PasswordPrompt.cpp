/*
 * Reads a password from stdin: a single line when stdin is not a terminal, otherwise two hidden
 * entries that must match. Prompts and messages go to stderr, which keeps them out of stdout.
 */
#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "server/admin/AdminCommands.h"

namespace tessaly::server {
namespace {

bool readHiddenLine(std::string& line) {
  termios saved{};
  tcgetattr(STDIN_FILENO, &saved);
  termios hidden = saved;
  hidden.c_lflag &= static_cast<tcflag_t>(~ECHO);
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &hidden);
  const bool ok = static_cast<bool>(std::getline(std::cin, line));
  // Restored before the result is returned, so end of input also brings the echo back.
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  std::cerr << "\n";
  return ok;
}

}  // namespace

bool readPasswordFromTerminalOrStdin(const std::string& prompt, std::string& password) {
  if (!isatty(STDIN_FILENO)) {
    if (!std::getline(std::cin, password)) return false;
    // getline strips only the \n, so a line with CRLF endings would otherwise leave \r in the
    // password.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return true;
  }
  std::cerr << prompt << std::flush;
  if (!readHiddenLine(password)) return false;
  std::string again;
  std::cerr << "Repeat it: " << std::flush;
  if (!readHiddenLine(again)) return false;
  if (again != password) {
    std::cerr << "the two entries differ\n";
    return false;
  }
  return true;
}

}  // namespace tessaly::server
