/*
 * Runs a ProtocolEngine against a BootLoaderSim inside one process, with no port or clock between
 * them. Run initialises the engine, gives the chip the engine's sync pattern, then takes the
 * chip's replies from a queue one frame at a time, hands each to the engine, and passes any frame
 * the engine answers with back to the chip. Feed puts only the chip's Send actions that are not
 * garbage in the queue; every other action is dropped. The run ends at the first outcome other
 * than Continue or Wait, or when the queue runs dry.
 */
#pragma once

#include <deque>
#include <string>

#include "bootsim/boot_loader_sim.h"
#include "session/protocol_engine.h"
#include "support/recording_sinks.h"

namespace ov::test {

// The engine against the simulated chip in-process: frames pass straight between them.
struct SimSession {
    explicit SimSession(sim::SimConfig config) : sim(std::move(config)) {}

    // Runs until an outcome ends the run or nothing is left to exchange; returns the last outcome.
    Outcome Run(const std::string& image, const std::string& settings = "",
                DownloadOptions options = {}) {
        engine.Init(image, settings, &view, runLog, options);
        engine.debug = debug;
        Feed(sim.Receive(engine.SyncPattern().data(), engine.SyncPattern().size()));
        Outcome last = Outcome::Continue;
        while (!queue.empty()) {
            const std::vector<std::uint8_t> frame = queue.front();
            queue.pop_front();
            // A frame the engine does not accept is skipped and leaves the last outcome as it was.
            if (!engine.AcceptsFrame(frame)) continue;
            const EngineResult r = engine.OnFrame(frame);
            last = r.outcome;
            if (!r.csn.empty()) csn = r.csn;
            // Continue and Wait keep the exchange going; any other outcome ends it, and its final
            // frame, if there is one, is kept in lastFrame instead of being sent to the chip.
            if (r.outcome != Outcome::Continue && r.outcome != Outcome::Wait) {
                if (r.frame) lastFrame.assign(r.frame, r.frame + r.frameSize);
                break;
            }
            if (r.frame) {
                ++framesSent;
                Feed(sim.Receive(r.frame, r.frameSize));
            }
        }
        // If the queue empties first, this is the outcome of the last accepted frame, or Continue
        // when no frame was accepted.
        return last;
    }

    void Feed(const std::vector<sim::SimAction>& actions) {
        for (const auto& a : actions)
            if (a.kind == sim::SimAction::Send && !a.garbage) queue.push_back(a.bytes);
    }

    RecordingObserver log;
    // progress and log are the same observer under two names.
    RecordingObserver& progress = log;
    DownloadLog runLog;
    ProgressView view{&log};
    ProtocolEngine engine;
    sim::BootLoaderSim sim;
    std::deque<std::vector<std::uint8_t>> queue;
    std::vector<std::uint8_t> lastFrame;
    std::string csn;
    int framesSent = 0;
    bool debug = false;
};

}  // namespace ov::test
