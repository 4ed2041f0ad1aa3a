#pragma once

#include "KX1DeviceSimulator.h"
#include "SessionRecorder.h"

#include <kx1/ReceiverThread.h>

#include <QObject>

#include <memory>

// The base of a test program that talks to the device simulator on a
// pseudo-terminal through a serial session, with a recorder on the session.
class SimulatorSessionTest : public QObject
{
protected:
    std::unique_ptr<KX1DeviceSimulator> sim;
    std::unique_ptr<ReceiverThread> session;
    std::unique_ptr<SessionRecorder> rec;

    // A started simulator with these switches, and a session (not started
    // yet) whose waits end after waitMs, sooner than the program's 10 s.
    // False when the simulator does not start.
    bool makeSimulatorSession(const KX1DeviceSimulator::Switches &switches, int waitMs)
    {
        sim = std::make_unique<KX1DeviceSimulator>();
        sim->setSwitches(switches);
        if (!sim->start())
            return false;
        session = std::make_unique<ReceiverThread>();
        session->setWaitTime(waitMs);
        rec = std::make_unique<SessionRecorder>();
        rec->attach(session.get());
        return true;
    }

    // The session first, then its recorder and the simulator.
    void closeSimulatorSession()
    {
        session.reset();
        rec.reset();
        sim.reset();
    }
};
