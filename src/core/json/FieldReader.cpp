/*
 * Looks up optional keys and copies values of the right kind into the caller's fields. The typed
 * reads go through find and report to fail, so a caller can make many reads and check ok() once at
 * the end.
 */
#include "core/json/FieldReader.h"

namespace tessaly {

const Json* FieldReader::find(const char* key) const {
  if (!object_.is_object()) return nullptr;
  const auto it = object_.find(key);
  return (it == object_.end() || it->is_null()) ? nullptr : &*it;
}

void FieldReader::fail(const char* key, const char* expected) {
  // The first error stays; later ones are dropped.
  if (error_.empty()) error_ = what_ + " \"" + key + "\" must be " + expected;
}

void FieldReader::number(const char* key, double& target) {
  if (const Json* v = find(key)) {
    if (v->is_number())
      target = v->get<double>();
    else
      fail(key, "a number");
  }
}

void FieldReader::boolean(const char* key, bool& target) {
  if (const Json* v = find(key)) {
    if (v->is_boolean())
      target = v->get<bool>();
    else
      fail(key, "true or false");
  }
}

void FieldReader::text(const char* key, std::string& target) {
  if (const Json* v = find(key)) {
    if (v->is_string())
      target = v->get<std::string>();
    else
      fail(key, "a text");
  }
}

void FieldReader::numbers(const char* key, std::vector<double>& target) {
  const Json* v = find(key);
  if (!v) return;
  if (!v->is_array()) return fail(key, "an array of numbers");
  // Collected apart from `target`, so a bad element halfway leaves the old list whole. An empty
  // array does replace it.
  std::vector<double> values;
  values.reserve(v->size());
  for (const Json& e : *v) {
    if (!e.is_number()) return fail(key, "an array of numbers");
    values.push_back(e.get<double>());
  }
  target = std::move(values);
}

}  // namespace tessaly
