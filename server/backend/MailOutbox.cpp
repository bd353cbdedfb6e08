#include "server/backend/MailOutbox.h"

#include "server/backend/Crypto.h"
#include "server/store/Clock.h"
#include "server/store/Files.h"

namespace tessaly::server {

std::optional<std::filesystem::path> MailOutbox::deliver(const std::string& to, const std::string& subject,
                                                         const std::string& body) {
  const std::string stamp = isoNow();
  std::string name = stamp + "-" + randomToken(6) + ".eml";
  for (char& c : name)
    if (c == ':') c = '-';
  const std::string message = "To: " + to + "\r\nSubject: " + subject + "\r\nDate: " + stamp +
                              "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body;
  // Messages carry sign-in links: the folder is the owner's alone (0700), as
  // is each message (0600), even if someone loosened the folder since start.
  try {
    ensurePrivateDirectory(folder_);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const auto file = folder_ / name;
  if (!writeFileAtomically(file, message, 0600)) return std::nullopt;
  return file;
}

}  // namespace tessaly::server
