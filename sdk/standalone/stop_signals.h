// StopSignals: while it lives, SIGINT and SIGTERM do not end the process but are noted, so that
// the standalone server can stop and clean up first. The handler only writes to a pipe that Wait
// reads. Made, waited on and destroyed on one thread; one at a time per process.
#pragma once

#include <memory>

#include "sdk/errors/result.h"

namespace vontra::sdk::standalone {

class StopSignals {
 public:
  // Fails when the pipe cannot be made; the signals then keep their earlier dispositions.
  static errors::Result<std::unique_ptr<StopSignals>> Catch();
  // Puts the earlier dispositions back.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Blocks until one of the signals arrives; its number.
  int Wait();

 private:
  StopSignals() = default;
  int pipe_[2] = {-1, -1};
};

}  // namespace vontra::sdk::standalone
