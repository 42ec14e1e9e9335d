/*
 * Answers CQL statements sent over gRPC by handing them to a shared CqlEngine and turning its
 * results into gRPC statuses. Start builds the server and its nested Service, which reads and
 * updates the owner's state through a reference. A query is listed as running, then recorded,
 * checked for a token and delayed in Admit, and then executed; a batch passes through Admit too
 * but is not listed. One mutex guards the call log, the running list and the stop flag. Shutdown
 * raises that flag, wakes delayed calls and then stops the gRPC server.
 */
#include "tools/demo_gateway/gateway_server.h"

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/server_context.h>

#include "sdk/errors/kinds.h"

namespace vontra::tools::demo_gateway {

namespace errors = sdk::errors;

class GatewayServer::Service final : public stargate::Stargate::Service {
 public:
  explicit Service(GatewayServer& owner) : owner_(owner) {}

  grpc::Status ExecuteQuery(grpc::ServerContext* ctx, const stargate::Query* query,
                            stargate::Response* response) override {
    // Listed before Admit so that Running() also shows calls still waiting out the delay; the
    // destructor unlists the call on each return path.
    const Running running(owner_, query->cql());
    if (grpc::Status st = Admit(ctx, "ExecuteQuery", query->cql()); !st.ok()) return st;
    // A positive count drops by one per admitted query and zero fails the call: after
    // FailAfter(2), two queries in a row take it from 2 to 1 to 0, and the third gets UNAVAILABLE.
    // The default of -1 matches neither branch.
    if (const int left = owner_.fail_after_.load(); left == 0) {
      return grpc::Status(grpc::StatusCode::UNAVAILABLE, "injected failure");
    } else if (left > 0) {
      owner_.fail_after_.fetch_sub(1);
    }
    grpc::Status st = Answer(owner_.engine_->Execute(query->cql(), query->parameters()), response);
    if (st.ok()) owner_.answered_bytes_ += static_cast<long long>(response->ByteSizeLong());
    return st;
  }

  grpc::Status ExecuteBatch(grpc::ServerContext* ctx, const stargate::Batch* batch,
                            stargate::Response* response) override {
    if (grpc::Status st = Admit(ctx, "ExecuteBatch", batch->queries_size() > 0 ? batch->queries(0).cql() : "");
        !st.ok()) {
      return st;
    }
    // Statements run in order and the first failure ends the batch; nothing here undoes the ones
    // before it. On success the response is left as it was passed in.
    for (const auto& q : batch->queries()) {
      auto r = owner_.engine_->Execute(q.cql());
      if (!r.ok()) return Answer(r, response);
    }
    return grpc::Status::OK;
  }

 private:
  // Lists a call among the running ones while it is answered.
  class Running {
   public:
    Running(GatewayServer& owner, const std::string& cql) : owner_(owner) {
      std::lock_guard lock(owner_.mu_);
      id_ = owner_.next_call_++;
      owner_.running_.emplace(id_, cql);
    }
    ~Running() {
      std::lock_guard lock(owner_.mu_);
      owner_.running_.erase(id_);
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

   private:
    GatewayServer& owner_;
    long long id_ = 0;
  };

  // Records the call, checks its token and waits out the configured delay.
  grpc::Status Admit(grpc::ServerContext* ctx, const char* method, const std::string& cql) {
    CallRecord record{method, cql, false, "", ""};
    const auto& md = ctx->client_metadata();
    if (auto it = md.find(kTokenHeader); it != md.end()) {
      record.has_token = true;
      record.token.assign(it->second.data(), it->second.size());
    }
    if (auto it = md.find("traceparent"); it != md.end())
      record.traceparent.assign(it->second.data(), it->second.size());
    {
      // Stored before the token check, so refused calls show up in Calls() too.
      std::lock_guard lock(owner_.mu_);
      owner_.calls_.push_back(record);
    }

    const auto& opts = owner_.options_;
    if (opts.token || opts.tokens) {
      if (!record.has_token) return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "No token provided");
      const bool ok = (opts.token && record.token == *opts.token) || (opts.tokens && opts.tokens->Valid(record.token));
      if (!ok) return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "Invalid token");
    }

    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(owner_.delay_ms_.load());
    // wait_for lets go of mu_ while it sleeps, so other calls can proceed. A caller that cancels
    // does not signal the condition variable, hence the look every 20 ms; Shutdown does signal it.
    // With no delay the loop body is skipped.
    std::unique_lock lock(owner_.mu_);
    while (std::chrono::steady_clock::now() < until) {
      if (owner_.stopping_ || ctx->IsCancelled()) return grpc::Status(grpc::StatusCode::CANCELLED, "call cancelled");
      owner_.stopping_cv_.wait_for(lock, std::chrono::milliseconds(20));
    }
    return grpc::Status::OK;
  }

  static grpc::Status Answer(const errors::Result<stargate::Response>& result, stargate::Response* response) {
    if (result.ok()) {
      *response = *result;
      return grpc::Status::OK;
    }
    const errors::Error err = result.error();
    if (const auto* rpc = errors::As<errors::RpcStatusError>(err)) {
      return grpc::Status(static_cast<grpc::StatusCode>(rpc->code()), rpc->description());
    }
    return grpc::Status(grpc::StatusCode::INTERNAL, err.Message());
  }

  GatewayServer& owner_;
};

GatewayServer::~GatewayServer() { Shutdown(); }

errors::Result<std::unique_ptr<GatewayServer>> GatewayServer::Start(std::shared_ptr<CqlEngine> engine,
                                                                    Options options) {
  std::unique_ptr<GatewayServer> s(new GatewayServer());
  s->engine_ = std::move(engine);
  s->options_ = std::move(options);
  // The service keeps a reference to *s, which stays valid because the object lives on the heap
  // and only its pointer moves.
  s->service_ = std::make_unique<Service>(*s);

  std::shared_ptr<grpc::ServerCredentials> creds = grpc::InsecureServerCredentials();
  if (s->options_.tls) {
    auto cert = ReadFile(s->options_.tls->server_cert);
    if (!cert.ok()) return cert.error();
    auto key = ReadFile(s->options_.tls->server_key);
    if (!key.ok()) return key.error();
    grpc::SslServerCredentialsOptions ssl;
    ssl.pem_key_cert_pairs.push_back({*key, *cert});
    creds = grpc::SslServerCredentials(ssl);
  }
  grpc::ServerBuilder builder;
  // BuildAndStart fills in port_, which is how a requested port 0 becomes the real one; it stays 0
  // when binding fails.
  builder.AddListeningPort(s->options_.address, creds, &s->port_);
  builder.RegisterService(s->service_.get());
  s->server_ = builder.BuildAndStart();
  if (!s->server_ || s->port_ == 0) {
    return errors::Errorf("cannot listen on {}", s->options_.address);
  }
  return s;
}

std::string GatewayServer::target() const {
  std::string host = options_.address.substr(0, options_.address.rfind(':'));
  if (options_.tls && (host == "127.0.0.1" || host == "0.0.0.0" || host == "[::1]" || host == "[::]")) {
    host = "localhost";
  }
  return host + ":" + std::to_string(port_);
}

std::vector<CallRecord> GatewayServer::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

void GatewayServer::ClearCalls() {
  std::lock_guard lock(mu_);
  calls_.clear();
  answered_bytes_ = 0;
}

std::vector<std::string> GatewayServer::Running() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  out.reserve(running_.size());
  for (const auto& [id, cql] : running_) out.push_back(cql);
  return out;
}

void GatewayServer::Shutdown() {
  {
    // The lock ends before the server is stopped, because running calls need mu_ to finish. A
    // second call, such as the destructor's after an explicit one, returns here.
    std::lock_guard lock(mu_);
    if (stopping_) return;
    stopping_ = true;
  }
  stopping_cv_.notify_all();
  if (server_) {
    server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
    server_->Wait();
  }
}

}  // namespace vontra::tools::demo_gateway
