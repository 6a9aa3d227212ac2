#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "job/job_manifest.h"
#include "station/ledger_worker.h"
#include "station/port_run.h"

namespace ov::station {

// What a production line adds to its runs: the job's rules for the chip, the ledger's claims
// (a chip flashed once for the job, the job's quota) and the acceptance of the started
// application. Notes (the ledger away and back, the quota reached) go to the station's log
// and to stderr.
class Production {
  public:
    // `manifest` and `jobSha256`: the job being run, none for a plain image; `ledger`: none
    // without one. Both outlive this object.
    Production(const job::JobManifest* manifest, std::string jobSha256, LedgerWorker* ledger,
               bool once, DownloadLog& stationLog, std::FILE* notes);

    RunPolicy Policy();
    // Why no more runs start: the job's quota is reached. None while runs may start. The first
    // call reads the ledger's count; later ones use the last count read (asked for again
    // without waiting) and the claims' verdicts.
    std::optional<std::string> Closed();
    // Every second or so, and before the station ends: the spool written when the ledger is
    // back, the ledger's notes passed on.
    void Tick();

  private:
    std::optional<std::string> Admit(const ChipReport& chip, int run);
    void Note(const std::string& line);
    void PassNotes();

    const job::JobManifest* manifest_;
    std::string jobSha256_;
    LedgerWorker* ledger_;
    bool counted_ = false;
    bool once_;
    DownloadLog& log_;
    std::FILE* notes_;
    std::optional<std::string> closed_;
    bool closedNoted_ = false;
};

}  // namespace ov::station
