/*
 * Parses a subcommand's arguments in one left-to-right pass, sorting each one into a valued
 * option, a flag or a plain word by the two name sets the caller passes. Values are kept in order
 * per option, so lookups can take the last one or all of them. Number adds range-checked integer
 * parsing on top of Value.
 */
#include "job_args.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <stdexcept>

namespace ov::job {

// A valued option always consumes the next argument, even one starting with '-'. A lone "-" counts
// as a word because a known option needs more than one character.
JobArgs::JobArgs(const std::vector<std::string>& args, const std::set<std::string>& valued,
                 const std::set<std::string>& flags) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (valued.count(a)) {
            if (i + 1 >= args.size()) throw std::invalid_argument(a + " needs a value");
            values_[a].push_back(args[++i]);
        } else if (flags.count(a)) {
            flags_.insert(a);
        } else if (a.size() > 1 && a[0] == '-') {
            throw std::invalid_argument("unknown option: " + a);
        } else {
            words_.push_back(a);
        }
    }
}

std::string JobArgs::Value(const std::string& name, const std::string& fallback) const {
    const auto it = values_.find(name);
    // A repeated option keeps every value, but this lookup returns the last one: "--ledger a
    // --ledger b" gives "b".
    return it == values_.end() ? fallback : it->second.back();
}

std::vector<std::string> JobArgs::Values(const std::string& name) const {
    const auto it = values_.find(name);
    return it == values_.end() ? std::vector<std::string>{} : it->second;
}

// strtol must consume the whole text with no range error, and the value must lie between low and
// INT_MAX. Example: with low 1, "0", "12abc" and "" all throw, while "12" gives 12.
int JobArgs::Number(const std::string& name, int fallback, int low) const {
    if (!Has(name)) return fallback;
    const std::string text = Value(name);
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || value < low || value > INT_MAX)
        throw std::invalid_argument(name + " takes a whole number from " + std::to_string(low) +
                                    " on, not \"" + text + "\"");
    return static_cast<int>(value);
}

}  // namespace ov::job
