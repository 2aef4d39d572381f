#include "service/ServiceStatus.h"

#include <gtest/gtest.h>

namespace zel::service {
namespace {

using std::chrono::milliseconds;

TEST(ServiceStatus, StartsRunsAndStopsWithAGrowingCheckpointWhileStopping) {
    ServiceStatusSequence sequence;
    EXPECT_EQ(sequence.Starting(), (ServiceReport{ServiceState::StartPending, false, 1, ServiceStatusSequence::kStartHint, 0}));
    EXPECT_EQ(sequence.Running(), (ServiceReport{ServiceState::Running, true, 0, milliseconds{0}, 0}));
    EXPECT_FALSE(sequence.Stopping());

    const ServiceReport asked = sequence.StopAsked();
    EXPECT_EQ(asked.state, ServiceState::StopPending);
    EXPECT_FALSE(asked.takesStop) << "a second stop is not taken as a new one";
    EXPECT_EQ(asked.waitHint, ServiceStatusSequence::kStopHint);
    EXPECT_GT(asked.checkpoint, 0u);
    EXPECT_TRUE(sequence.Stopping());
    // The manager takes a service whose checkpoint stands still past the hint as hung: each
    // report while the updates finish has a new one, a repeated stop (pre-shutdown after stop) too.
    unsigned last = asked.checkpoint;
    for (int i = 0; i < 3; ++i) {
        const ServiceReport again = i == 1 ? sequence.StopAsked() : sequence.StillStopping();
        EXPECT_EQ(again.state, ServiceState::StopPending);
        EXPECT_EQ(again.checkpoint, last + 1);
        last = again.checkpoint;
    }
    EXPECT_EQ(sequence.Current().checkpoint, last);
    EXPECT_EQ(sequence.Stopped(128 + kStopSignal), (ServiceReport{ServiceState::Stopped, false, 0, milliseconds{0}, 0}));
    // Once stopped, a late control or tick changes nothing.
    EXPECT_EQ(sequence.StopAsked().state, ServiceState::Stopped);
    EXPECT_EQ(sequence.StillStopping().state, ServiceState::Stopped);
}

TEST(ServiceStatus, TheExitCodeIsTheStationsUnlessTheStopAskedForEndedIt) {
    struct Case {
        bool stopAsked;
        int stationExitCode;
        int serviceExitCode;
    };
    const Case cases[] = {
        {true, 143, 0},   // the stop's own code: as asked
        {true, 0, 0},
        {true, 8, 8},     // ended by itself before it saw the stop
        {false, 143, 143},  // a SIGTERM-like end no one asked of the service
        {false, 2, 2},    // a wrong station file: the manager shows the service's own error
        {false, 0, 0},
    };
    for (const Case& c : cases) {
        ServiceStatusSequence sequence;
        sequence.Starting();
        sequence.Running();
        if (c.stopAsked) sequence.StopAsked();
        EXPECT_EQ(sequence.Stopped(c.stationExitCode).exitCode, c.serviceExitCode)
            << c.stopAsked << " " << c.stationExitCode;
    }
}

TEST(ServiceStatus, NoProgressReportsBeforeAStopAndAStopWhileStartingStaysAStop) {
    ServiceStatusSequence sequence;
    sequence.Starting();
    EXPECT_EQ(sequence.StillStopping().state, ServiceState::StartPending) << "a tick is no stop";
    const ServiceReport asked = sequence.StopAsked();
    EXPECT_EQ(asked.state, ServiceState::StopPending);
    const ServiceReport running = sequence.Running();
    EXPECT_EQ(running.state, ServiceState::StopPending) << "never running again once asked to stop";
    EXPECT_GT(running.checkpoint, asked.checkpoint);
}

}  // namespace
}  // namespace zel::service
