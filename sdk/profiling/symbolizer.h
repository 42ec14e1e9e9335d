// Symbolizer: turns code addresses of this process into functions, source files and lines (with
// the frames inlined at that address), and lists the process's executable mappings with their
// build IDs. It reads the ELF and DWARF data of the loaded objects itself. One instance serves the
// whole process through WithSymbolizer, which serialises its users.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace vontra::sdk::profiling {

struct SourceFrame {
  std::string function;     // demangled
  std::string system_name;  // as the object file names it (mangled)
  std::string file;
  int64_t line = 0;
  int64_t start_line = 0;  // where the function is declared
};

struct ExecutableMapping {
  uint64_t start = 0;
  uint64_t limit = 0;
  uint64_t offset = 0;
  std::string file;
  std::string build_id;  // lower-case hex, empty when the object has none
};

class Symbolizer {
 public:
  // Reads /proc/self/maps and reports every loaded object.
  Symbolizer();
  ~Symbolizer();
  Symbolizer(const Symbolizer&) = delete;
  Symbolizer& operator=(const Symbolizer&) = delete;

  const std::vector<ExecutableMapping>& mappings() const { return mappings_; }
  // The index in mappings() of the mapping that holds `address`, or -1.
  int MappingOf(uint64_t address) const;
  // The frames at `address`, innermost (inlined) first and the enclosing function last; empty when
  // the address is in no known object.
  const std::vector<SourceFrame>& Frames(uint64_t address);
  // True when the maps this was built from no longer match the process.
  bool Stale() const;

 private:
  struct Session;
  std::unique_ptr<Session> session_;
  std::vector<ExecutableMapping> mappings_;
  std::unordered_map<uint64_t, std::vector<SourceFrame>> cache_;
};

// Runs `use` with the process's symbolizer, renewed when libraries were loaded or unloaded since
// the last use.
void WithSymbolizer(const std::function<void(Symbolizer&)>& use);

}  // namespace vontra::sdk::profiling
