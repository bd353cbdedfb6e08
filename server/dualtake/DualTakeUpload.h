#pragma once
// Reads a multipart body as it arrives: the named file parts go straight to
// files on disk (each at most `maxFileBytes`), text fields are kept in
// memory (each at most `maxFieldBytes`; longer ones are cut and flagged).
// Runs on the HTTP thread of the request.

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>

namespace httplib {
class ContentReader;
}

namespace tessaly::server::dualtake {

struct StreamedForm {
  std::map<std::string, std::string> fields;
  std::set<std::string> oversizedFields;
  std::map<std::string, std::uint64_t> fileBytes;  // file parts that arrived, by name
  bool tooLarge = false;                           // a file went past its limit (the rest was not read)
  bool writeFailed = false;
  bool complete = false;  // the body ended after its last part
};

// `files` maps a part name to the path it is written to; a second part of
// the same name is ignored.
StreamedForm streamForm(const httplib::ContentReader& reader,
                        const std::map<std::string, std::filesystem::path>& files, std::uint64_t maxFileBytes,
                        std::size_t maxFieldBytes);

}  // namespace tessaly::server::dualtake
