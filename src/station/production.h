#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "job/job_manifest.h"
#include "station/ledger_worker.h"
#include "station/port_run.h"

namespace ov::station {

// What a production line adds to its runs: the job's rules for the chip, the ledger's claims
// (a chip flashed once for the job, the job's quota) and the acceptance of the started
// application. Nothing here waits for the ledger: claims and counts are answered as events.
// Notes (the ledger away and back, the quota reached) go to the station's log and to stderr.
class Production {
  public:
    // `manifest` and `jobSha256`: the job being run, none for a plain image; `ledger`: none
    // without one. Both outlive this object.
    Production(const job::JobManifest* manifest, std::string jobSha256, LedgerWorker* ledger,
               bool once, DownloadLog& stationLog, std::FILE* notes);

    RunPolicy Policy();
    // Calls `ready` once the job's count of flashed chips is read (or not answered in time), so
    // that a quota already reached starts no run; at once without a quota.
    void Start(std::function<void()> ready);
    // Why no more runs start: the job's quota is reached. None while runs may start. Uses the
    // last count read and the claims' verdicts, and asks for the count again.
    std::optional<std::string> Closed();
    // Every second or so, and before the station ends: the spool written when the ledger is
    // back, the ledger's notes passed on.
    void Tick();
    // A station note: to the station's log and to stderr.
    void Note(const std::string& line);

  private:
    void Admit(const ChipReport& chip, int run, std::function<void(Admission)> answer);
    // A granted claim's admission: with the job's identity, the chip's record rendered from the
    // claim's values.
    Admission Admitted(const ChipReport& chip, const IdentityLayout* identity,
                       const ledger::Claim& claim) const;
    bool Counts() const;
    void PassNotes();

    const job::JobManifest* manifest_;
    std::string jobSha256_;
    LedgerWorker* ledger_;
    bool once_;
    DownloadLog& log_;
    std::FILE* notes_;
    std::optional<std::string> closed_;
    bool closedNoted_ = false;
};

}  // namespace ov::station
