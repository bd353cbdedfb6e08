/*
 * Records each route twice: in a table of method, pattern and body limit, and with httplib, which
 * dispatches the requests. The table lets a route's limit be looked up by method and path before
 * its handler runs. Streaming posts also get a wrapper that notes whether the body was read to its
 * end, then settles the answer and the connection through the thread's Exchange.
 */
#include "server/http/Routes.h"

#include <algorithm>

#include "server/http/HttpJson.h"
#include "server/http/HttpTransport.h"

namespace tessaly::server {

bool announcesBody(const httplib::Request& req) {
  if (req.has_header("Transfer-Encoding")) return true;
  const std::string length = req.get_header_value("Content-Length");
  // Looks at characters instead of parsing a number: "0" and "000" announce no body, "10" does,
  // and so does a length too large for an integer.
  return !length.empty() && length.find_first_not_of('0') != std::string::npos;
}

const Routes::Route& Routes::add(const std::string& method, const std::string& pattern,
                                 const BodyLimit& limit) {
  routes_.push_back({method, std::regex(pattern), limit});
  return routes_.back();
}

void Routes::get(const std::string& pattern, Handler handler) {
  add("GET", pattern, {});
  server_.Get(pattern, std::move(handler));
}

void Routes::post(const std::string& pattern, const BodyLimit& limit, Handler handler) {
  add("POST", pattern, limit);
  server_.Post(pattern, std::move(handler));
}

void Routes::post(const std::string& pattern, const BodyLimit& limit, StreamingHandler handler) {
  const Route& route = add("POST", pattern, limit);
  server_.Post(
      pattern, [&route, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res,
                                                      const httplib::ContentReader& reader) {
        // Whether the handler read the body to its end: if not, the rest of it
        // is still on the connection, which therefore ends with this answer.
        bool readToEnd = false;
        // Both ways of reading, plain and multipart, report here; a failed read or none at all
        // leaves the flag false.
        const httplib::ContentReader watched(
            [&](httplib::ContentReceiver receiver) { return readToEnd = reader(std::move(receiver)); },
            [&](httplib::MultipartContentHeader header, httplib::ContentReceiver receiver) {
              return readToEnd = reader(std::move(header), std::move(receiver));
            });
        handler(req, res, watched);
        Exchange* exchange = currentExchange();
        // Comes after the handler, so the 413 replaces an answer based on a partial body.
        if (exchange && exchange->cut()) sendJson(res, 413, route.limit.errorBody);
        if (exchange && !readToEnd && announcesBody(req)) exchange->closeAfterAnswer();
      });
}

void Routes::put(const std::string& pattern, const BodyLimit& limit, Handler handler) {
  add("PUT", pattern, limit);
  server_.Put(pattern, std::move(handler));
}

void Routes::patch(const std::string& pattern, const BodyLimit& limit, Handler handler) {
  add("PATCH", pattern, limit);
  server_.Patch(pattern, std::move(handler));
}

void Routes::del(const std::string& pattern, const BodyLimit& limit, Handler handler) {
  add("DELETE", pattern, limit);
  server_.Delete(pattern, std::move(handler));
}

const Routes::Route* Routes::find(const std::string& method, const std::string& path) const {
  const std::string served = method == "HEAD" ? "GET" : method;
  // The first registered match wins, and regex_match needs the whole path: "/a" does not match
  // "/a/b".
  for (const Route& route : routes_)
    if (route.method == served && std::regex_match(path, route.pattern)) return &route;
  return nullptr;
}

std::size_t Routes::largestBodyLimit() const {
  std::size_t largest = 0;
  for (const Route& route : routes_) largest = std::max(largest, route.limit.maxBytes);
  return largest;
}

}  // namespace tessaly::server
