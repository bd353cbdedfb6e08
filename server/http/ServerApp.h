#pragma once
// The running server: an HTTP listener on a thread pool with the route
// modules it was given. Start and stop work in-process, so tests run the real
// server on a free loopback port.
//
// Threads: start/stop/addModule are called from one controlling thread;
// requests run on the listener's pool.

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/http/RouteModule.h"
#include "server/http/ServerContext.h"

namespace tessaly::server {

class HttpTransport;
struct TransportOptions;

class ServerApp {
 public:
  explicit ServerApp(std::unique_ptr<ServerContext> context);
  ~ServerApp();  // stops the server if it runs
  ServerApp(const ServerApp&) = delete;
  ServerApp& operator=(const ServerApp&) = delete;

  ServerContext& context() { return *context_; }

  // Adds routes; only before start().
  void addModule(std::unique_ptr<RouteModule> module);

  // Binds the address and port of the options (port 0 picks a free one), sets
  // `context().publicBaseUrl`, registers every module's routes and serves on a
  // background thread. Returns the bound port; throws std::runtime_error when
  // the port cannot be bound.
  int start();
  // Stops accepting, waits for the listener thread and shuts modules down.
  // Safe to call twice.
  void stop();

  int port() const { return port_; }
  const std::string& baseUrl() const { return context_->publicBaseUrl; }

 private:
  void installCommonHandlers();
  void installBodyLimits();

  std::unique_ptr<ServerContext> context_;
  std::unique_ptr<HttpTransport> http_;
  std::unique_ptr<Routes> routes_;
  std::vector<std::unique_ptr<RouteModule>> modules_;
  std::thread listener_;
  int port_ = 0;
  bool started_ = false;
};

// The connection limits and pool sizes for `options` on this machine.
TransportOptions transportOptionsFor(const ServerOptions& options);

// The base URL clients use to reach a server bound to `bindAddress`:`port`
// (a wildcard address becomes the loopback one).
std::string publicBaseUrlFor(const std::string& bindAddress, int port);

}  // namespace tessaly::server
