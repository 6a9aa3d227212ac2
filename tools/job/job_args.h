#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace ov::job {

// A subcommand's arguments: "--name VALUE" options (some may repeat), flags, and the words that
// are neither. Raises std::invalid_argument naming what is not accepted.
class JobArgs {
  public:
    JobArgs(const std::vector<std::string>& args, const std::set<std::string>& valued,
            const std::set<std::string>& flags);

    bool Has(const std::string& name) const { return values_.count(name) != 0; }
    // The last value given; `fallback` when none.
    std::string Value(const std::string& name, const std::string& fallback = {}) const;
    std::vector<std::string> Values(const std::string& name) const;
    bool Flag(const std::string& name) const { return flags_.count(name) != 0; }
    const std::vector<std::string>& Words() const { return words_; }
    // A whole number from `low` on; raises naming the option when it is none.
    int Number(const std::string& name, int fallback, int low) const;

  private:
    std::map<std::string, std::vector<std::string>> values_;
    std::set<std::string> flags_;
    std::vector<std::string> words_;
};

}  // namespace ov::job
