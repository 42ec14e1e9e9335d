// The way gRPC waits for its sockets in this process. A data-source handler makes its gateway call
// on the thread that serves the host's request and waits there for the answer; under gRPC's epoll
// engine one thread of the whole process polls at a time, so the answer is read by whichever
// server thread polls and handed over to the waiting one, a wake-up and a switch per call. Under
// the poll engine each waiting thread polls the sockets of its own calls and reads its answer
// itself. Choose once, at start, on the main thread, before anything uses gRPC.
#pragma once

namespace vontra::sdk::backend::datasource {

// gRPC's setting for its polling engine, read from the environment when gRPC starts.
inline constexpr char kPollStrategyVariable[] = "GRPC_POLL_STRATEGY";
// The engine this process asks for.
inline constexpr char kPollEngine[] = "poll";

// Asks gRPC for the poll engine, unless the environment already names an engine: an operator's
// choice stands.
void ChoosePollingEngine();

}  // namespace vontra::sdk::backend::datasource
