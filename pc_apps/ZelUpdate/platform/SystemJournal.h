// The system's log of structured entries (the systemd journal): an entry is a list of fields, a
// name in capitals and a value of any bytes, that a log collector selects by.
// Implemented on Linux by platform/linux/SdJournal (sd_journal_sendv of libsystemd).
#pragma once

#include <string>
#include <vector>

namespace zel::platform {

struct JournalField {
    std::string name;   // A-Z, 0-9 and _, not beginning with _ ("MESSAGE", "ZELUPDATE_BAY")
    std::string value;  // any bytes, line breaks included
};

class SystemJournal {
public:
    virtual ~SystemJournal() = default;
    // Adds one entry. Empty when done; otherwise why not, in the system's words.
    virtual std::string Send(const std::vector<JournalField>& fields) = 0;
};

}  // namespace zel::platform
