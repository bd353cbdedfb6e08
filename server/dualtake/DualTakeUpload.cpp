/*
 * Sorts a multipart body into files and text fields through two callbacks: one opens each part,
 * the other receives its data in pieces. They share the current part's name and the open file, and
 * either stops the read by returning false.
 */
#include "server/dualtake/DualTakeUpload.h"

#include <httplib.h>

#include <fstream>

namespace tessaly::server::dualtake {

StreamedForm streamForm(const httplib::ContentReader& reader,
                        const std::map<std::string, std::filesystem::path>& files, std::uint64_t maxFileBytes,
                        std::size_t maxFieldBytes) {
  StreamedForm form;
  std::ofstream file;
  std::string current;
  bool inFile = false;
  form.complete = reader(
      [&](const httplib::MultipartFormData& part) {
        file.close();
        current = part.name;
        const auto target = files.find(part.name);
        inFile = target != files.end() && !form.fileBytes.contains(part.name);
        if (inFile) {
          // Entered before data arrives, so an empty file shows up with 0 bytes.
          form.fileBytes[part.name] = 0;
          file.open(target->second, std::ios::binary | std::ios::trunc);
          form.writeFailed = form.writeFailed || !file;
        }
        return !form.writeFailed;
      },
      [&](const char* data, std::size_t length) {
        if (inFile) {
          std::uint64_t& written = form.fileBytes[current];
          // Counted before writing: with a limit of 100 and 90 stored, a piece of 20 makes 110 and
          // is not written.
          written += length;
          form.tooLarge = form.tooLarge || written > maxFileBytes;
          if (!form.tooLarge && !form.writeFailed)
            form.writeFailed = !file.write(data, static_cast<std::streamsize>(length));
        } else if (files.contains(current)) {
          // a repeated file part: skipped
        } else if (form.fields[current].size() + length <= maxFieldBytes) {
          form.fields[current].append(data, length);
        } else {
          // Unlike an oversized file, this does not stop the read.
          form.oversizedFields.insert(current);
        }
        return !form.tooLarge && !form.writeFailed;  // the rest of the body is not read
      });
  file.close();
  return form;
}

}  // namespace tessaly::server::dualtake
