#pragma once
// The stand-in's e-mail: each message becomes a file in the outbox folder
// (mode 0600 in a folder of mode 0700) for the person who runs the server to
// pass on. Messages may hold live sign-in links: they never go to the log.
// Thread-safe.

#include <filesystem>
#include <optional>
#include <string>

namespace tessaly::server {

class MailOutbox {
 public:
  explicit MailOutbox(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // Writes the message and returns its file, or nullopt when writing failed.
  std::optional<std::filesystem::path> deliver(const std::string& to, const std::string& subject,
                                               const std::string& body);

 private:
  std::filesystem::path folder_;
};

}  // namespace tessaly::server
