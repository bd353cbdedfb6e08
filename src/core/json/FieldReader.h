#pragma once
// Reads the optional keys of a JSON object into typed fields: an absent key
// (or null) leaves the field as it is; a value of the wrong kind records the
// first error, "<what> "<key>" must be <kind>", and leaves the field too.

#include <string>
#include <vector>

#include "core/json/Json.h"

namespace tessaly {

class FieldReader {
 public:
  FieldReader(const Json& object, std::string what) : object_(object), what_(std::move(what)) {}

  // The value of `key`, or nullptr when absent or null.
  const Json* find(const char* key) const;

  void number(const char* key, double& target);  // integers and reals
  void boolean(const char* key, bool& target);
  void text(const char* key, std::string& target);
  void numbers(const char* key, std::vector<double>& target);
  void fail(const char* key, const char* expected);

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  const Json& object_;
  std::string what_;
  std::string error_;
};

}  // namespace tessaly
