// SdJournal: see the header for what it implements, uses and absorbs.
#include "platform/linux/SdJournal.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <systemd/sd-journal.h>

#include <cstdio>
#include <cstring>

namespace zel {

std::string SdJournal::Send(const std::vector<platform::JournalField>& fields) {
    std::vector<std::string> assignments;
    assignments.reserve(fields.size());
    std::vector<iovec> vectors;
    vectors.reserve(fields.size());
    for (const platform::JournalField& field : fields) {
        assignments.push_back(field.name + "=" + field.value);
        vectors.push_back(iovec{assignments.back().data(), assignments.back().size()});
    }
    const int r = ::sd_journal_sendv(vectors.data(), static_cast<int>(vectors.size()));
    return r < 0 ? std::string("the journal: ") + std::strerror(-r) : std::string();
}

bool StreamIsJournal(int fd, const char* journalStream) {
    if (journalStream == nullptr) return false;
    unsigned long long device = 0, inode = 0;
    char rest = 0;
    if (std::sscanf(journalStream, "%llu:%llu%c", &device, &inode, &rest) != 2) return false;
    struct stat status {};
    if (::fstat(fd, &status) != 0) return false;
    return static_cast<unsigned long long>(status.st_dev) == device &&
           static_cast<unsigned long long>(status.st_ino) == inode;
}

}  // namespace zel
