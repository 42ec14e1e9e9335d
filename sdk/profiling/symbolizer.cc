#include "sdk/profiling/symbolizer.h"

#include <cxxabi.h>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>
#include <link.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string_view>

#include "sdk/text/hex.h"

namespace vontra::sdk::profiling {
namespace {

// A maps file that cannot be read gives an empty text, and so no mappings, instead of an error.
std::string ReadMaps() {
  std::ifstream in("/proc/self/maps");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<ExecutableMapping> ParseExecutableMappings(const std::string& maps) {
  std::vector<ExecutableMapping> out;
  std::istringstream lines(maps);
  std::string line;
  while (std::getline(lines, line)) {
    unsigned long long start = 0, limit = 0, offset = 0;
    char perms[8] = {};
    int path_at = 0;
    // "%n" stores the position of the path but does not count as a conversion, so a good line
    // returns 4. It is reached after the device and inode have been skipped.
    if (std::sscanf(line.c_str(), "%llx-%llx %7s %llx %*s %*s %n", &start, &limit, perms, &offset, &path_at) < 4)
      continue;
    // Keeps file-backed code only: "r-xp" has its 'x' at index 2, an anonymous mapping ends before
    // any path, and names such as "[vdso]" do not begin with '/'.
    if (perms[2] != 'x' || path_at <= 0 || static_cast<size_t>(path_at) >= line.size() || line[path_at] != '/')
      continue;
    out.push_back({start, limit, offset, line.substr(static_cast<size_t>(path_at)), ""});
  }
  return out;
}

std::string Demangle(const char* name) {
  if (name == nullptr) return {};
  int status = 0;
  char* demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  // Plain C names do not demangle and are returned as they are.
  if (status != 0 || demangled == nullptr) return name;
  std::string out(demangled);
  // __cxa_demangle allocates its result with malloc, so it must be released with free once copied.
  std::free(demangled);
  return out;
}

const char* LinkageName(Dwarf_Die* die) {
  Dwarf_Attribute attr;
  // The integrating lookup follows abstract origins and specifications, so an inlined instance
  // finds the name that is stored only on its definition.
  if (dwarf_attr_integrate(die, DW_AT_linkage_name, &attr) != nullptr ||
      dwarf_attr_integrate(die, DW_AT_MIPS_linkage_name, &attr) != nullptr) {
    return dwarf_formstring(&attr);
  }
  return nullptr;
}

int64_t DeclLine(Dwarf_Die* die) {
  Dwarf_Attribute attr;
  Dwarf_Word value = 0;
  if (dwarf_attr_integrate(die, DW_AT_decl_line, &attr) != nullptr && dwarf_formudata(&attr, &value) == 0) {
    return static_cast<int64_t>(value);
  }
  return 0;
}

// A name without a linkage name (internal functions) qualified by the namespaces and classes
// that enclose it.
std::string Qualified(Dwarf_Die* enclosing, int n, std::string name) {
  // The scopes run from the inside out, so each part is put in front: "f" in class C in namespace
  // n becomes "C::f", then "n::C::f".
  for (int i = 0; i < n; ++i) {
    const int tag = dwarf_tag(&enclosing[i]);
    if (tag != DW_TAG_namespace && tag != DW_TAG_class_type && tag != DW_TAG_structure_type) continue;
    const char* part = dwarf_diename(&enclosing[i]);
    name = std::string(part != nullptr ? part : "(anonymous namespace)") + "::" + name;
  }
  return name;
}

// Where the function holding `address` starts, and where the object holding it is loaded, from
// the binary search table of the object's unwind entries (its .eh_frame_hdr, mapped with it);
// start is 0 when the object has no such table in the layout every toolchain writes.
struct CodeStart {
  uint64_t address = 0;
  uint64_t base = 0;
  uint64_t start = 0;
};

uint64_t SearchUnwindTable(const uint8_t* hdr, uint64_t address) {
  const auto field_size = [](uint8_t encoding) -> size_t {
    switch (encoding & 0x0f) {
      case DW_EH_PE_udata4:
      case DW_EH_PE_sdata4:
        return 4;
      case DW_EH_PE_udata8:
      case DW_EH_PE_sdata8:
        return 8;
      default:
        return 0;
    }
  };
  const size_t frame_ptr_size = field_size(hdr[1]);
  if (hdr[0] != 1 || frame_ptr_size == 0 || hdr[2] != DW_EH_PE_udata4 ||
      hdr[3] != (DW_EH_PE_datarel | DW_EH_PE_sdata4)) {
    return 0;
  }
  uint32_t count = 0;
  std::memcpy(&count, hdr + 4 + frame_ptr_size, sizeof count);
  const uint8_t* table = hdr + 4 + frame_ptr_size + sizeof count;
  // Entries are (function start, entry) pairs of offsets from the header, sorted by start.
  const auto start_of = [&](uint32_t i) {
    int32_t offset = 0;
    std::memcpy(&offset, table + size_t(i) * 8, sizeof offset);
    return reinterpret_cast<uint64_t>(hdr) + static_cast<int64_t>(offset);
  };
  uint32_t low = 0;
  uint32_t high = count;
  while (low < high) {
    const uint32_t mid = low + (high - low) / 2;
    if (start_of(mid) <= address) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low == 0 ? 0 : start_of(low - 1);
}

CodeStart FindCodeStart(uint64_t address) {
  CodeStart found{.address = address};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        auto* found = static_cast<CodeStart*>(data);
        const ElfW(Phdr)* unwind = nullptr;
        bool inside = false;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          const uint64_t begin = info->dlpi_addr + ph.p_vaddr;
          if (ph.p_type == PT_LOAD && found->address >= begin && found->address < begin + ph.p_memsz) inside = true;
          if (ph.p_type == PT_GNU_EH_FRAME) unwind = &ph;
        }
        if (!inside) return 0;
        found->base = info->dlpi_addr;
        if (unwind != nullptr) {
          found->start =
              SearchUnwindTable(reinterpret_cast<const uint8_t*>(info->dlpi_addr + unwind->p_vaddr), found->address);
        }
        return 1;
      },
      &found);
  return found;
}

// The name of a function that its object keeps no symbol for, as a local function of a stripped
// library is: the object's file name and the offset at which the function starts (as addr2line on
// the object's debug file would take it), so that each such function stays apart from the others
// in a profile. Empty when the module has no name.
std::string UnnamedFunction(Dwfl_Module* mod, uint64_t address) {
  const char* name = dwfl_module_info(mod, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (name == nullptr || *name == '\0') return {};
  std::string_view file(name);
  if (const size_t slash = file.rfind('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
  const CodeStart code = FindCodeStart(address);
  const uint64_t start = code.start != 0 ? code.start : address;
  char offset[32];
  std::snprintf(offset, sizeof offset, "+0x%llx", static_cast<unsigned long long>(start - code.base));
  return std::string(file) + offset;
}

}  // namespace

// Owns the libdwfl handle, which keeps a pointer to `callbacks`; those in turn point to
// `debuginfo_path`. All three must stay at one address until dwfl_end, which is why the session
// lives on the heap and is not copied.
struct Symbolizer::Session {
  Dwfl_Callbacks callbacks{};
  char* debuginfo_path = nullptr;
  Dwfl* dwfl = nullptr;
  ~Session() {
    if (dwfl != nullptr) dwfl_end(dwfl);
  }
};

Symbolizer::Symbolizer() : session_(std::make_unique<Session>()) {
  session_->callbacks.find_elf = dwfl_linux_proc_find_elf;
  session_->callbacks.find_debuginfo = dwfl_standard_find_debuginfo;
  session_->callbacks.debuginfo_path = &session_->debuginfo_path;
  session_->dwfl = dwfl_begin(&session_->callbacks);
  if (session_->dwfl != nullptr) {
    dwfl_report_begin(session_->dwfl);
    dwfl_linux_proc_report(session_->dwfl, getpid());
    dwfl_report_end(session_->dwfl, nullptr, nullptr);
  }
  mappings_ = ParseExecutableMappings(ReadMaps());
  for (ExecutableMapping& m : mappings_) {
    Dwfl_Module* mod = session_->dwfl != nullptr ? dwfl_addrmodule(session_->dwfl, m.start) : nullptr;
    const unsigned char* bits = nullptr;
    GElf_Addr vaddr = 0;
    Dwarf_Addr bias = 0;
    if (mod != nullptr) dwfl_module_getelf(mod, &bias);  // the build ID is read from the object
    const int n = mod != nullptr ? dwfl_module_build_id(mod, &bits, &vaddr) : 0;
    if (n > 0) m.build_id = text::HexEncode({bits, static_cast<std::size_t>(n)});
  }
}

Symbolizer::~Symbolizer() = default;

bool Symbolizer::Stale() const {
  // Thread stacks and heap come and go; only a change of the loaded objects matters.
  const std::vector<ExecutableMapping> now = ParseExecutableMappings(ReadMaps());
  // Build IDs are left out of the comparison: a fresh parse leaves them empty, so comparing them
  // would make nearly every symbolizer look stale.
  if (now.size() != mappings_.size()) return true;
  for (size_t i = 0; i < now.size(); ++i) {
    if (now[i].start != mappings_[i].start || now[i].limit != mappings_[i].limit || now[i].file != mappings_[i].file) {
      return true;
    }
  }
  return false;
}

int Symbolizer::MappingOf(uint64_t address) const {
  for (size_t i = 0; i < mappings_.size(); ++i) {
    // The limit is exclusive: for 0x1000-0x2000 the address 0x2000 belongs to the next mapping, if
    // there is one.
    if (address >= mappings_[i].start && address < mappings_[i].limit) return static_cast<int>(i);
  }
  return -1;
}

const std::vector<SourceFrame>& Symbolizer::Frames(uint64_t address) {
  auto [it, fresh] = cache_.try_emplace(address);
  std::vector<SourceFrame>& frames = it->second;
  if (!fresh || session_->dwfl == nullptr) return frames;
  Dwfl_Module* mod = dwfl_addrmodule(session_->dwfl, address);
  if (mod == nullptr) return frames;

  // Where the innermost code at this address comes from.
  std::string file;
  int64_t line = 0;
  if (Dwfl_Line* src = dwfl_module_getsrc(mod, address)) {
    int lineno = 0;
    const char* name = dwfl_lineinfo(src, nullptr, &lineno, nullptr, nullptr, nullptr);
    if (name != nullptr) file = name;
    line = lineno;
  }

  Dwarf_Addr bias = 0;
  Dwarf_Die* cu = dwfl_module_addrdie(mod, address, &bias);
  Dwarf_Die* found = nullptr;
  const int nfound = cu != nullptr ? dwarf_getscopes(cu, address - bias, &found) : 0;
  // The innermost function at the address; its concrete enclosing scopes are the inlining chain
  // (the scopes found by address lead into the inlined function's abstract definition instead).
  Dwarf_Die* scopes = nullptr;
  int nscopes = 0;
  for (int i = 0; i < nfound; ++i) {
    const int tag = dwarf_tag(&found[i]);
    if (tag == DW_TAG_subprogram || tag == DW_TAG_inlined_subroutine) {
      nscopes = dwarf_getscopes_die(&found[i], &scopes);
      break;
    }
  }
  std::free(found);
  Dwarf_Files* files = nullptr;
  if (cu != nullptr) dwarf_getsrcfiles(cu, &files, nullptr);
  for (int i = 0; i < nscopes; ++i) {
    Dwarf_Die* scope = &scopes[i];
    const int tag = dwarf_tag(scope);
    if (tag != DW_TAG_subprogram && tag != DW_TAG_inlined_subroutine) continue;
    SourceFrame frame;
    const char* linkage = LinkageName(scope);
    frame.system_name = linkage != nullptr ? linkage : (dwarf_diename(scope) ? dwarf_diename(scope) : "");
    frame.function = linkage != nullptr ? Demangle(linkage) : frame.system_name;
    frame.file = file;
    frame.line = line;
    frame.start_line = DeclLine(scope);
    if (tag == DW_TAG_subprogram) {
      if (linkage == nullptr) frame.function = Qualified(scopes + i + 1, nscopes - i - 1, frame.function);
      frames.push_back(std::move(frame));
      break;
    }
    frames.push_back(std::move(frame));
    // The caller continues at the call site of this inlined body.
    Dwarf_Attribute attr;
    Dwarf_Word value = 0;
    if (dwarf_attr(scope, DW_AT_call_file, &attr) != nullptr && dwarf_formudata(&attr, &value) == 0 &&
        files != nullptr) {
      const char* name = dwarf_filesrc(files, value, nullptr, nullptr);
      file = name != nullptr ? name : "";
    }
    value = 0;
    line = dwarf_attr(scope, DW_AT_call_line, &attr) != nullptr && dwarf_formudata(&attr, &value) == 0
               ? static_cast<int64_t>(value)
               : 0;
  }
  std::free(scopes);

  if (frames.empty() || frames.back().function.empty()) {
    // No debugging information: the symbol table still names the function.
    GElf_Off offset = 0;
    GElf_Sym sym;
    const char* name = dwfl_module_addrinfo(mod, address, &offset, &sym, nullptr, nullptr, nullptr);
    const std::string unnamed = name == nullptr ? UnnamedFunction(mod, address) : std::string();
    if (name == nullptr && unnamed.empty()) {
      frames.clear();
      return frames;
    }
    if (frames.empty()) frames.push_back({});
    frames.back().system_name = name != nullptr ? name : unnamed;
    frames.back().function = name != nullptr ? Demangle(name) : unnamed;
    if (frames.back().file.empty()) frames.back().file = file;
    if (frames.back().line == 0) frames.back().line = line;
  }
  return frames;
}

// `use` runs with the lock held, so it must not call WithSymbolizer again. It must also copy what
// it wants to keep, because a later call may replace the symbolizer and its cached frames.
void WithSymbolizer(const std::function<void(Symbolizer&)>& use) {
  // Never destroyed: the profiling server's thread may still use it while the process exits.
  static auto* mu = new std::mutex();
  static auto* shared = new std::unique_ptr<Symbolizer>();
  std::lock_guard lock(*mu);
  if (*shared == nullptr || (*shared)->Stale()) *shared = std::make_unique<Symbolizer>();
  use(**shared);
}

}  // namespace vontra::sdk::profiling
