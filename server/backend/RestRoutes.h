#pragma once
// /rest/v1/<table>: select, insert and delete in the shape the hosted
// backend's table interface uses, over the allow-listed tables.
// Handlers run on the HTTP pool.

#include "server/backend/Accounts.h"
#include "server/backend/RestService.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace tessaly::server {

class Routes;
struct ServerContext;

inline constexpr std::size_t kMaxRestBodyBytes = 1024 * 1024;

class RestRoutes {
 public:
  RestRoutes(ServerContext& context, Accounts& accounts);
  void registerRoutes(Routes& routes);

 private:
  void select(const httplib::Request& req, httplib::Response& res);
  void insert(const httplib::Request& req, httplib::Response& res);
  void remove(const httplib::Request& req, httplib::Response& res);
  void unsupported(const httplib::Request& req, httplib::Response& res);

  // Checks the apikey, the bearer and the table; nullopt after answering.
  struct Admitted {
    const TableDef* table;
    Caller caller;
  };
  std::optional<Admitted> admit(const httplib::Request& req, httplib::Response& res);

  ServerContext& context_;
  Accounts& accounts_;
  RestService service_;
};

}  // namespace tessaly::server
