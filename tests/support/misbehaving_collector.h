// MisbehavingCollector: a trace collector on a free loopback port that fails the way real ones do,
// for the tests of span export and of the plugin's shut-down: one that accepts connections and
// never answers, a port that refuses connections, one that answers garbage, and an OTLP collector
// that turns every export away with a request to retry seconds later. It serves from construction
// until destruction, which joins its thread; made and destroyed on one thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "google/rpc/error_details.pb.h"
#include "google/rpc/status.pb.h"
#include "otlp/trace_service.grpc.pb.h"

namespace vontra::test_support {

enum class CollectorFault { Hangs, Refuses, AnswersGarbage, AsksForLongRetries };

inline std::string_view FaultName(CollectorFault fault) {
  switch (fault) {
    case CollectorFault::Hangs:
      return "hangs";
    case CollectorFault::Refuses:
      return "refuses";
    case CollectorFault::AnswersGarbage:
      return "answers garbage";
    case CollectorFault::AsksForLongRetries:
      return "asks for long retries";
  }
  return "";
}

inline constexpr CollectorFault kEveryCollectorFault[] = {
    CollectorFault::Hangs, CollectorFault::Refuses, CollectorFault::AnswersGarbage, CollectorFault::AsksForLongRetries};

class MisbehavingCollector {
 public:
  // The delay the retrying collector asks for: longer than a host's grace for an exit, shorter
  // than the flush of a shut-down may take.
  static constexpr std::chrono::seconds kRetryDelay{4};

  explicit MisbehavingCollector(CollectorFault fault) : fault_(fault) {
    if (fault == CollectorFault::AsksForLongRetries) {
      grpc::ServerBuilder builder;
      builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
      builder.RegisterService(&retry_later_);
      server_ = builder.BuildAndStart();
      return;
    }
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
    // Bound but not listening: connections to the port are refused, and nobody else takes it.
    if (fault == CollectorFault::Refuses) return;
    ::listen(listener_, 64);
    thread_ = std::thread([this] { Serve(); });
  }

  ~MisbehavingCollector() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (server_) server_->Shutdown(std::chrono::system_clock::now());
    for (int fd : accepted_) ::close(fd);
    if (listener_ >= 0) ::close(listener_);
  }

  MisbehavingCollector(const MisbehavingCollector&) = delete;
  MisbehavingCollector& operator=(const MisbehavingCollector&) = delete;

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  class RetryLater final : public opentelemetry::proto::collector::trace::v1::TraceService::Service {
    grpc::Status Export(grpc::ServerContext*,
                        const opentelemetry::proto::collector::trace::v1::ExportTraceServiceRequest*,
                        opentelemetry::proto::collector::trace::v1::ExportTraceServiceResponse*) override {
      google::rpc::RetryInfo info;
      info.mutable_retry_delay()->set_seconds(kRetryDelay.count());
      google::rpc::Status details;
      details.set_code(int(grpc::StatusCode::UNAVAILABLE));
      details.add_details()->PackFrom(info);
      return grpc::Status(grpc::StatusCode::UNAVAILABLE, "busy, come back later", details.SerializeAsString());
    }
  };

  // Accepts every connection and keeps it open, reading what comes; the garbage collector first
  // writes bytes that are neither HTTP/2 nor anything else.
  void Serve() {
    while (!stop_) {
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      for (int fd : accepted_) fds.push_back({fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          if (fault_ == CollectorFault::AnswersGarbage) {
            static constexpr char kGarbage[] = "\x17\x03\x03garbage, not a collector\r\n\r\n\xff\xfe\x00\x01";
            [[maybe_unused]] ssize_t n = ::send(fd, kGarbage, sizeof kGarbage, MSG_NOSIGNAL);
          }
          accepted_.push_back(fd);
        }
      }
      for (size_t i = 1; i < fds.size(); ++i) {
        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        char buf[4096];
        if (::recv(fds[i].fd, buf, sizeof buf, 0) <= 0) {
          ::close(fds[i].fd);
          std::erase(accepted_, fds[i].fd);
        }
      }
    }
  }

  CollectorFault fault_;
  int port_ = 0;
  int listener_ = -1;
  std::vector<int> accepted_;  // owned by the thread while it runs
  std::atomic<bool> stop_{false};
  std::thread thread_;
  RetryLater retry_later_;
  std::unique_ptr<grpc::Server> server_;
};

}  // namespace vontra::test_support
