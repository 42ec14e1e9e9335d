// Shared pieces of the gateway tests: a test certificate authority trusted by gRPC and the HTTP client for
// the whole test program (set up before any test runs, as gRPC reads its roots once), the sample
// keyspace, and a raw HTTP server that answers with canned bytes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/unused_port.h"
#include "tools/demo_gateway/cql_engine.h"
#include "tools/demo_gateway/sample_keyspace.h"
#include "tools/demo_gateway/tls_files.h"

namespace vontra::meridaldb::plugin::testing {

namespace dg = tools::demo_gateway;

class TlsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/gateway-tests-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::filesystem::create_directory(dir_ + "/trusted");
    std::filesystem::create_directory(dir_ + "/untrusted");
    auto trusted = dg::GenerateTlsFiles(dir_ + "/trusted");
    ASSERT_TRUE(trusted.ok()) << trusted.error().Message();
    auto untrusted = dg::GenerateTlsFiles(dir_ + "/untrusted");
    ASSERT_TRUE(untrusted.ok()) << untrusted.error().Message();
    Trusted() = *trusted;
    Untrusted() = *untrusted;
    setenv("GRPC_DEFAULT_SSL_ROOTS_FILE_PATH", Trusted().ca_cert.c_str(), 1);
    setenv("SSL_CERT_FILE", Trusted().ca_cert.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Signed by the authority that the process trusts.
  static dg::TlsFiles& Trusted() {
    static dg::TlsFiles files;
    return files;
  }
  // Signed by an authority that nobody trusts.
  static dg::TlsFiles& Untrusted() {
    static dg::TlsFiles files;
    return files;
  }

 private:
  std::string dir_;
};

inline std::shared_ptr<dg::CqlEngine> SampleEngine() {
  static std::shared_ptr<dg::CqlEngine> engine = [] {
    auto e = std::make_shared<dg::CqlEngine>();
    if (auto err = dg::LoadSampleKeyspace(*e)) ADD_FAILURE() << err.Message();
    return e;
  }();
  return engine;
}

// A port on which nothing listens (bound once and released).
using test_support::UnusedPort;

// Answers every HTTP request with `response` (raw bytes) and then closes the connection.
class RawHttpServer {
 public:
  explicit RawHttpServer(std::string response) : response_(std::move(response)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 8);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~RawHttpServer() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  void Serve() {
    while (!stop_) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string request;
      char buf[4096];
      // Read the headers and the announced body, then answer.
      while (true) {
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
        auto end = request.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        std::size_t length = 0;
        auto cl = request.find("Content-Length: ");
        if (cl != std::string::npos) length = std::stoul(request.substr(cl + 16));
        if (request.size() >= end + 4 + length) break;
      }
      (void)!write(c, response_.data(), response_.size());
      close(c);
    }
  }

  std::string response_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace vontra::meridaldb::plugin::testing
