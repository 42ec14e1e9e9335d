// Locker: one read-write lock per instance key, created on first use and kept for the life of the
// locker. Any thread may lock any key.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace vontra::sdk::backend::instancemgmt {

class Locker {
 public:
  // The lock of `key`; the reference stays valid as long as the locker lives.
  std::shared_mutex& For(const std::string& key);

 private:
  std::mutex mu_;
  std::map<std::string, std::unique_ptr<std::shared_mutex>> locks_;
};

}  // namespace vontra::sdk::backend::instancemgmt
