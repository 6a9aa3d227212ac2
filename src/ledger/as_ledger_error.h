#pragma once

#include <stdexcept>
#include <string>

#include "common/loader_error.h"
#include "ledger/database.h"
#include "ledger/schema.h"

namespace ov::ledger {

// Work on the ledger `name` whose failure is said as the operator sees it: a schema this
// program cannot use, a database that cannot be `failed` ("reached", "written"), a URL refused.
template <typename Work>
auto AsLedgerError(const std::string& name, const char* failed, Work&& work) {
    try {
        return work();
    } catch (const SchemaError& e) {
        throw LoaderError(ErrorKind::Settings,
                          "The ledger " + name + " cannot be used: " + e.what(), e.what());
    } catch (const DatabaseError& e) {
        throw LoaderError(ErrorKind::Settings,
                          "The ledger " + name + " cannot be " + failed + ": " + e.what(),
                          e.what());
    } catch (const std::invalid_argument& e) {
        throw LoaderError(ErrorKind::Settings, e.what());
    }
}

}  // namespace ov::ledger
