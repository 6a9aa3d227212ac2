#pragma once

#include <map>
#include <string>
#include <utility>

#include "station/ledger_worker.h"
#include "station/port_run.h"

namespace ov::station {

// Passes every event on, and writes each attempt's end into the traceability ledger with what
// the chip told of itself and the image and job it was given.
class LedgerReporter : public GangReporter {
  public:
    LedgerReporter(GangReporter& next, LedgerWorker& ledger, const GangImage& image,
                   std::string station);
    void Report(const GangEvent& event) override;

  private:
    GangReporter& next_;
    LedgerWorker& ledger_;
    const GangImage& image_;
    std::string station_;
    std::map<std::pair<int, int>, ChipReport> chips_;  // by run and attempt, until its end
};

}  // namespace ov::station
