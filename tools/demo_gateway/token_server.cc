/*
 * Runs an HTTP or HTTPS server whose one route trades a user name and password for a fresh token
 * from the shared store. Start binds the port, launches the serving thread and returns once the
 * server runs. The handler runs on the server's threads, so what it shares with the getters and
 * Shutdown sits behind one mutex or in atomics. Shutdown wakes delayed handlers first, then stops
 * the server and joins the thread.
 */
#include "tools/demo_gateway/token_server.h"

#include <httplib.h>
#include <simdjson.h>

namespace vontra::tools::demo_gateway {

namespace errors = sdk::errors;

namespace {

// The user name and password of a request body, or false when it is not such an object.
bool ReadCredentials(const std::string& body, std::string* user, std::string* password) {
  simdjson::dom::parser parser;
  simdjson::padded_string padded(body);
  auto doc = parser.parse(padded);
  if (doc.error() || !doc.value().is_object()) return false;
  simdjson::dom::object obj = doc.value().get_object().value();
  std::string_view u;
  std::string_view p;
  // The views point into the parser's memory, so they are copied out before it goes. A missing key
  // or a value that is not text fails here and leaves the outputs untouched.
  if (obj["username"].get(u) != simdjson::SUCCESS || obj["password"].get(p) != simdjson::SUCCESS) return false;
  *user = std::string(u);
  *password = std::string(p);
  return true;
}

}  // namespace

TokenServer::~TokenServer() { Shutdown(); }

errors::Result<std::unique_ptr<TokenServer>> TokenServer::Start(Options options) {
  std::unique_ptr<TokenServer> s(new TokenServer());
  s->options_ = std::move(options);
  if (!s->options_.tokens) s->options_.tokens = std::make_shared<TokenStore>();
  if (s->options_.tls) {
    s->server_ =
        std::make_unique<httplib::SSLServer>(s->options_.tls->server_cert.c_str(), s->options_.tls->server_key.c_str());
  } else {
    s->server_ = std::make_unique<httplib::Server>();
  }
  if (!s->server_->is_valid()) return errors::New("cannot set up the token service (TLS files?)");

  // The handler keeps a plain pointer: the object stays at its heap address when the unique_ptr
  // moves to the caller, and the destructor joins the thread before the members go.
  TokenServer* self = s.get();
  s->server_->Post("/v1/auth", [self](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(self->mu_);
      self->last_body_ = req.body;
      self->last_content_type_ = req.get_header_value("Content-Type");
    }
    self->requests_++;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(self->delay_ms_.load());
    {
      std::unique_lock lock(self->mu_);
      // Waiting gives up the mutex, so other requests go on meanwhile; the loop resumes the wait
      // after a spurious wake-up.
      while (!self->stopping_ && std::chrono::steady_clock::now() < until) {
        self->stopping_cv_.wait_until(lock, until);
      }
    }
    std::string user;
    std::string password;
    if (!ReadCredentials(req.body, &user, &password)) {
      res.status = 400;
      res.set_content(R"({"description":"Request body must be {\"username\": ..., \"password\": ...}","code":400})",
                      "application/json");
      return;
    }
    if (user != self->options_.user || password != self->options_.password) {
      res.status = 401;
      res.set_content(R"({"description":"Failed to authenticate","code":401})", "application/json");
      return;
    }
    res.status = 201;
    res.set_content(R"({"authToken":")" + self->options_.tokens->Issue() + R"("})", "application/json");
  });

  // A failed bind to a fixed port becomes -1, so the one check below covers both branches.
  s->port_ = s->options_.port == 0
                 ? s->server_->bind_to_any_port(s->options_.host)
                 : (s->server_->bind_to_port(s->options_.host, s->options_.port) ? s->options_.port : -1);
  if (s->port_ <= 0) return errors::Errorf("cannot listen on {}:{}", s->options_.host, s->options_.port);
  s->thread_ = std::thread([self] { self->server_->listen_after_bind(); });
  // stop() only takes effect once the loop runs, so do not hand the server out before.
  while (!s->server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return s;
}

std::string TokenServer::endpoint() const {
  std::string host = options_.host;
  if (options_.tls && (host == "127.0.0.1" || host == "0.0.0.0" || host == "::1")) host = "localhost";
  return host + ":" + std::to_string(port_);
}

std::string TokenServer::LastBody() const {
  std::lock_guard lock(mu_);
  return last_body_;
}

std::string TokenServer::LastContentType() const {
  std::lock_guard lock(mu_);
  return last_content_type_;
}

void TokenServer::Shutdown() {
  {
    std::lock_guard lock(mu_);
    // A repeated call ends here, so the destructor may follow an explicit Shutdown.
    if (stopping_) return;
    stopping_ = true;
  }
  stopping_cv_.notify_all();
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace vontra::tools::demo_gateway
