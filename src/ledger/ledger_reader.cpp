#include "ledger/ledger_reader.h"

#include "ledger/as_ledger_error.h"
#include "ledger/ledger_url.h"
#include "ledger/schema.h"

namespace ov::ledger {

LedgerToRead OpenToRead(const std::string& url) {
    const std::string name = RedactedUrl(url);
    return AsLedgerError(name, "read", [&] {
        LedgerToRead ledger;
        ledger.db = OpenDatabase(url, true);
        // A database (or a file) that answers but holds no ledger's tables is named as such,
        // not by the statement it failed.
        try {
            ledger.version = SchemaVersionOf(*ledger.db);
        } catch (const DatabaseError&) {
            ledger.db->Query("SELECT 1");
            throw LoaderError(ErrorKind::Settings,
                              name + " is not a ledger: it holds none of a ledger's tables");
        }
        return ledger;
    });
}

}  // namespace ov::ledger
