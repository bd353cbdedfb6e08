#pragma once
// The command-line administration of tessaly-server, for the person who
// runs it: accounts, the anon key, published terms and app texts. Works on
// the data folder directly, also while the server runs.

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace tessaly::server {

struct ServerContext;

// Asks for a password (the prompt names what for); returns false when none
// could be read. Passwords never come from the command line.
using PasswordReader = std::function<bool(const std::string& prompt, std::string& password)>;

// Runs `words` (e.g. {"user", "add", "a@b.c"}); returns the process exit
// code. Results go to `out`, problems to `err`.
int runAdminCommand(const std::vector<std::string>& words, ServerContext& context,
                    const PasswordReader& readPassword, std::ostream& out, std::ostream& err);

// Reads from the terminal without echo (asking twice), or one line from
// stdin when stdin is not a terminal.
bool readPasswordFromTerminalOrStdin(const std::string& prompt, std::string& password);

}  // namespace tessaly::server
