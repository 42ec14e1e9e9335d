/*
 * Sends SIGINT and SIGTERM to the test program itself while a StopSignals object is alive, then
 * checks that its destruction puts the default dispositions back.
 */
#include "sdk/standalone/stop_signals.h"

#include <signal.h>

#include <gtest/gtest.h>

namespace vontra::sdk::standalone {
namespace {

void (*Disposition(int signal))(int) {
  // A null new action makes sigaction report the current one without changing it.
  struct sigaction current {};
  ::sigaction(signal, nullptr, &current);
  return current.sa_handler;
}

TEST(StopSignals, CaughtWhileAliveThenDispositionsRestored) {
  for (const int signal : {SIGINT, SIGTERM}) {
    ASSERT_EQ(Disposition(signal), SIG_DFL);
    {
      auto caught = StopSignals::Catch();
      ASSERT_TRUE(caught.ok()) << caught.error().Message();
      ::raise(signal);  // would end the test program if it were not caught
      EXPECT_EQ((*caught)->Wait(), signal);
    }
    EXPECT_EQ(Disposition(signal), SIG_DFL);
  }
}

}  // namespace
}  // namespace vontra::sdk::standalone
