// Shared pieces of the gateway tests: a test certificate authority trusted by gRPC and the HTTP client for
// the whole test program (set up before any test runs, as gRPC reads its roots once), the sample
// keyspace, and a raw HTTP server that answers with canned bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/raw_http_server.h"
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

using test_support::RawHttpServer;

}  // namespace vontra::meridaldb::plugin::testing
