// SdJournal: entries with fields in the systemd journal, and whether a stream goes there.
//
// Implements: platform::SystemJournal; StreamIsJournal.
// Uses: sd_journal_sendv of libsystemd (the journal's socket, /run/systemd/journal/socket);
// fstat for StreamIsJournal.
// Does not implement: reading the journal, the syslog facility, code locations (CODE_FILE...).
// Quirks it absorbs:
// - A value with a line break (a serial number may hold one) is sent in the journal's binary
//   form by sd_journal_sendv itself; any bytes go through.
// - sd_journal_sendv adds SYSLOG_IDENTIFIER (the program's name) when it is not given, so the
//   entries show under the same name as the program's lines on stderr.
// - Whether the station runs as a service whose output the journal keeps is what systemd says
//   in JOURNAL_STREAM ("<device>:<inode>" of the stream it connected), compared with the
//   stream itself: a program started from such a service with its stderr elsewhere (a pipe, a
//   terminal) inherits the variable but not the stream.
#pragma once

#include <string>
#include <vector>

#include "platform/SystemJournal.h"

namespace zel {

class SdJournal final : public platform::SystemJournal {
public:
    std::string Send(const std::vector<platform::JournalField>& fields) override;
};

// `fd` is the stream JOURNAL_STREAM names (`journalStream`: its value, null when unset).
bool StreamIsJournal(int fd, const char* journalStream);

}  // namespace zel
