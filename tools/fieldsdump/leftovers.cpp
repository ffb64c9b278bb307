/*
 * Builds temporary names of the form target, dot, process id, dash, number and ".tmp", reads the
 * owner back out of such names, and deletes the files whose owner has ended. RemoveLeftovers puts
 * each listed name through TemporaryOwner, where 0 means the name is not one of ours and the file
 * is left alone. TemporaryName and TemporaryOwner must agree on the form, or leftovers are no
 * longer recognised.
 */
#include "leftovers.h"

#include <system_error>

#include "console.h"
#include "output/writer.h"
#include "output_folder.h"

namespace fieldsdump {

namespace fs = std::filesystem;

fs::path TemporaryName(const fs::path& target, uint64_t n) {
    fs::path temp = target;
    std::string tail(1, '.');  // appended to: gcc 12 warns wrongly of "." + string
    tail += std::to_string(ProcessId());
    tail += '-';
    tail += std::to_string(n);
    tail += ".tmp";
    temp += PathFromText(tail);
    return temp;
}

namespace {

// Digits of `s` from `at` up to the first other character; false when
// there are none or too many.
bool Digits(const std::string& s, size_t& at, unsigned long& value) {
    const size_t start = at;
    value = 0;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9' && at - start < 12)
        value = value * 10 + static_cast<unsigned long>(s[at++] - '0');
    // The loop stops after twelve digits, so a thirteenth is still a digit here and the number is
    // refused, not cut short.
    return at > start && (at == s.size() || s[at] < '0' || s[at] > '9');
}

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// With "a.txt.4711-3.tmp", `rest` is "a.txt.4711-3" and its last dot is at 5; the digits give 4711
// and 3, "a.txt" remains for the extension test, and 4711 is returned.
unsigned long TemporaryOwner(const std::string& name) {
    if (!EndsWith(name, ".tmp")) return 0;
    const std::string rest = name.substr(0, name.size() - 4);  // NAME.EXT.<pid>-<n>
    const size_t dot = rest.rfind('.');
    if (dot == std::string::npos) return 0;
    size_t at = dot + 1;
    unsigned long pid = 0, n = 0;
    if (!Digits(rest, at, pid) || at >= rest.size() || rest[at] != '-') return 0;
    ++at;
    // A pid of 0 is refused because 0 is the answer for a foreign name.
    if (!Digits(rest, at, n) || at != rest.size() || pid == 0) return 0;
    const std::string output = rest.substr(0, dot);  // NAME.EXT
    using fieldsfilter::output::Format;
    for (Format f : {Format::kText, Format::kEvents, Format::kJson}) {
        const std::string ext = std::string(".") + fieldsfilter::output::Extension(f);
        // The strict comparison asks for at least one character before the extension.
        if (output.size() > ext.size() && EndsWith(output, ext)) return pid;
    }
    return 0;
}

Leftovers RemoveLeftovers(OutputFolder& folder) {
    Leftovers result;
    const unsigned long self = ProcessId();
    // Forgotten only after the loop, so that the entries do not change while they are walked.
    std::vector<std::string> gone;
    for (const auto& [name, link] : folder.entries()) {
        const unsigned long owner = TemporaryOwner(name);
        if (owner == 0 || owner == self || ProcessRuns(owner)) continue;
        const fs::path path = folder.path() / PathFromText(name);
        std::error_code ec, removed;
        if (!fs::is_regular_file(path, ec)) continue;
        // False without an error means that the file was already gone: it is neither counted nor
        // reported.
        if (fs::remove(path, removed)) {
            ++result.removed;
            gone.push_back(name);
        } else if (removed) {
            std::string e(1, '\'');  // appended to: gcc 12 warns wrongly of "'" + string
            e += PathText(path);
            result.errors.push_back(e + "': " + removed.message());
        }
    }
    for (const std::string& name : gone) folder.Forget(name);
    return result;
}

}  // namespace fieldsdump
