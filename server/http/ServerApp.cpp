#include "server/http/ServerApp.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "server/http/HttpJson.h"
#include "server/http/HttpTransport.h"
#include "server/http/Log.h"

namespace tessaly::server {
namespace {

std::string defaultErrorText(int status) {
  switch (status) {
    case 404:
      return "Not found";
    case 405:
      return "Method not allowed";
    case 413:
      return "Request body too large";
    default:
      return "Request failed";
  }
}

}  // namespace

std::string publicBaseUrlFor(const std::string& bindAddress, int port) {
  std::string host = bindAddress;
  if (host.empty() || host == "0.0.0.0") host = "127.0.0.1";
  if (host == "::") host = "::1";
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return "http://" + host + ":" + std::to_string(port);
}

TransportOptions transportOptionsFor(const ServerOptions& options) {
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  TransportOptions transport;
  transport.threads = options.threadCount > 0 ? options.threadCount : std::max<std::size_t>(4, 2 * cores);
  transport.maxThreads =
      std::max(transport.threads,
               options.maxThreadCount > 0 ? options.maxThreadCount : std::max<std::size_t>(64, 8 * cores));
  transport.headerTimeout = options.headerTimeout;
  return transport;
}

ServerApp::ServerApp(std::unique_ptr<ServerContext> context)
    : context_(std::move(context)),
      http_(std::make_unique<HttpTransport>(transportOptionsFor(context_->options))),
      routes_(std::make_unique<Routes>(*http_)) {}

ServerApp::~ServerApp() {
  stop();
}

void ServerApp::addModule(std::unique_ptr<RouteModule> module) {
  if (started_) throw std::logic_error("modules must be added before the server starts");
  modules_.push_back(std::move(module));
}

void ServerApp::installCommonHandlers() {
  // Fills in a JSON body for errors that no route answered itself (unknown
  // paths, bodies beyond their route's limit, headers that came too slowly).
  http_->set_error_handler(
      httplib::Server::HandlerWithResponse([this](const httplib::Request& req, httplib::Response& res) {
        const Exchange* exchange = currentExchange();
        if (exchange && exchange->headersTimedOut()) {
          sendJson(res, 408, {{"code", "408"}, {"message", "The request headers came too slowly"}});
          return httplib::Server::HandlerResponse::Handled;
        }
        if (exchange && exchange->cut()) {
          const Routes::Route* route = routes_->find(req.method, req.path);
          if (route) {
            sendJson(res, 413, route->limit.errorBody);
            return httplib::Server::HandlerResponse::Handled;
          }
          res.status = 413;
        }
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        sendJson(res, res.status,
                 {{"code", std::to_string(res.status)}, {"message", defaultErrorText(res.status)}});
        return httplib::Server::HandlerResponse::Handled;
      }));
  // An answer after which the connection closes says so.
  http_->set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
    const Exchange* exchange = currentExchange();
    if (!exchange || !exchange->closesAfterAnswer()) return;
    res.headers.erase("Keep-Alive");
    res.headers.erase("Connection");
    res.set_header("Connection", "close");
  });
  http_->set_exception_handler(
      [](const httplib::Request& req, httplib::Response& res, std::exception_ptr error) {
        std::string what = "unknown exception";
        try {
          std::rethrow_exception(error);
        } catch (const std::exception& e) {
          what = e.what();
        } catch (...) {
        }
        logError(req.method + " " + req.path + " failed: " + what);
        sendJson(res, 500, {{"code", "unexpected_failure"}, {"message", "Internal server error"}});
      });
  // The query string can carry tokens (/verify?token=…): log the path only.
  http_->set_logger([](const httplib::Request& req, const httplib::Response& res) {
    logInfo(req.remote_addr + " " + req.method + " " + req.path + " " + std::to_string(res.status));
  });
}

// Runs once a request's headers are in, before its body is read: the body
// may be as long as its route allows and no longer. A declared length beyond
// that is refused at once, and so is a body for a path no route serves; the
// unread body then ends the connection.
void ServerApp::installBodyLimits() {
  // httplib's own cut-off for declared lengths must not be below any route's.
  http_->set_payload_max_length(routes_->largestBodyLimit());
  http_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    Exchange* exchange = currentExchange();
    if (!exchange) return httplib::Server::HandlerResponse::Unhandled;
    const bool hasBody = announcesBody(req);
    const Routes::Route* route = routes_->find(req.method, req.path);
    if (!route) {
      if (!hasBody) return httplib::Server::HandlerResponse::Unhandled;  // httplib answers 404
      exchange->closeAfterAnswer();
      sendJson(res, 404, {{"code", "404"}, {"message", defaultErrorText(404)}});
      return httplib::Server::HandlerResponse::Handled;
    }
    const std::uint64_t declared =
        req.has_header("Content-Length")
            ? std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10)
            : 0;
    if (declared > route->limit.maxBytes) {
      exchange->closeAfterAnswer();
      sendJson(res, 413, route->limit.errorBody);
      return httplib::Server::HandlerResponse::Handled;
    }
    exchange->limitBody(route->limit.maxBytes);
    // httplib reads no body for GET, nor a chunked one for DELETE.
    const bool bodyRead = req.method == "POST" || req.method == "PUT" || req.method == "PATCH" ||
                          (req.method == "DELETE" && req.has_header("Content-Length"));
    if (hasBody && !bodyRead) exchange->closeAfterAnswer();
    return httplib::Server::HandlerResponse::Unhandled;
  });
}

int ServerApp::start() {
  if (started_) return port_;
  installCommonHandlers();
  const ServerOptions& options = context_->options;
  if (options.port == 0) {
    port_ = http_->bind_to_any_port(options.bindAddress);
    if (port_ <= 0) throw std::runtime_error("cannot bind " + options.bindAddress);
  } else {
    if (!http_->bind_to_port(options.bindAddress, options.port))
      throw std::runtime_error("cannot bind " + options.bindAddress + ":" + std::to_string(options.port) +
                               " (is another server running there?)");
    port_ = options.port;
  }
  if (!http_->applyListenBacklog())
    logWarning("could not lengthen the listen queue; bursts of connects may stall");
  context_->publicBaseUrl = publicBaseUrlFor(options.bindAddress, port_);
  for (auto& module : modules_) module->registerRoutes(*routes_);
  installBodyLimits();
  started_ = true;
  listener_ = std::thread([this] { http_->listen_after_bind(); });
  // stop() only takes effect once the listener runs: wait for it here so a
  // quick stop after start cannot leave the thread listening forever.
  while (!http_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return port_;
}

void ServerApp::stop() {
  if (!started_) return;
  started_ = false;
  http_->stop();
  if (listener_.joinable()) listener_.join();
  for (auto& module : modules_) module->shutdown();
}

}  // namespace tessaly::server
