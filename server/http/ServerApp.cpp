#include "server/http/ServerApp.h"

#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "server/http/HttpJson.h"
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

ServerApp::ServerApp(std::unique_ptr<ServerContext> context)
    : context_(std::move(context)), http_(std::make_unique<httplib::Server>()) {}

ServerApp::~ServerApp() {
  stop();
}

void ServerApp::addModule(std::unique_ptr<RouteModule> module) {
  if (started_) throw std::logic_error("modules must be added before the server starts");
  modules_.push_back(std::move(module));
}

void ServerApp::installCommonHandlers() {
  const std::size_t threads = context_->options.threadCount;
  http_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  http_->set_payload_max_length(context_->options.maxRequestBytes);
  http_->set_keep_alive_timeout(2);
  http_->set_read_timeout(30);
  http_->set_write_timeout(30);
  // Fills in a JSON body for errors that no route answered itself (unknown
  // paths, oversize bodies rejected before any handler ran).
  http_->set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        sendJson(res, res.status,
                 {{"code", std::to_string(res.status)}, {"message", defaultErrorText(res.status)}});
        return httplib::Server::HandlerResponse::Handled;
      }));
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

// Runs before a request's body is read, so an oversize upload is refused
// without being held in memory. Bodies without a declared length are
// checked again by the handlers once read.
void ServerApp::installBodyLimits() {
  std::vector<BodyLimit> limits;
  for (const auto& module : modules_)
    for (auto& limit : module->bodyLimits()) limits.push_back(std::move(limit));
  // A module may raise the server-wide read limit for its uploads; every
  // path it did not name keeps the ordinary limit.
  const std::size_t ordinary = context_->options.maxRequestBytes;
  http_->set_pre_routing_handler([limits, ordinary](const httplib::Request& req, httplib::Response& res) {
    if (!req.has_header("Content-Length")) return httplib::Server::HandlerResponse::Unhandled;
    const auto length = std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10);
    bool named = false;
    for (const auto& limit : limits) {
      if (req.path.rfind(limit.pathPrefix, 0) != 0) continue;
      named = true;
      if (length > limit.maxBytes) {
        sendJson(res, 413, limit.errorBody);
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    if (!named && length > ordinary) {
      sendJson(res, 413, {{"code", "request_too_large"}, {"message", "Request body too large"}});
      return httplib::Server::HandlerResponse::Handled;
    }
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
  context_->publicBaseUrl = publicBaseUrlFor(options.bindAddress, port_);
  for (auto& module : modules_) module->registerRoutes(*http_);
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
