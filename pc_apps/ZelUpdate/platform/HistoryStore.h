// HistoryStore: where the command line keeps its history, a list of text lines that only grows.
// Several processes may append to the same store at the same time: each line stays whole, and
// starts on a line of its own even after a line that another writer left cut short (a full
// disk). Lines are read one at a time: a reader never holds the whole store.
// Implementations: LinuxHistoryFile (platform/linux), Win32HistoryFile (platform/win32).
// HistoryLineSplitter cuts the bytes of a file into the lines a store hands over.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zel::platform {

class HistoryStore {
public:
    // The longest line a store keeps and hands over: 64 KiB. A run's line is far shorter (its
    // texts are a programmer's names, paths and versions, a few hundred bytes even escaped); a
    // longer line in a store is damage or another program's text, which a reader skips without
    // holding it whole.
    static constexpr std::size_t kMaxLineBytes = 64 * 1024;

    // Each line in turn, oldest first, without its newline; nullopt for a line longer than
    // kMaxLineBytes (its bytes are not kept). A last line without its newline is handed over too.
    using LineVisitor = std::function<void(std::optional<std::string_view> line)>;

    virtual ~HistoryStore() = default;
    // Appends `line` (one line, without its newline, at most kMaxLineBytes). False, with `error`
    // saying why (and where), when it was not kept.
    virtual bool Append(std::string_view line, std::string& error) = 0;
    // Hands every line kept to `visit`, oldest first; a store that holds nothing yet holds no
    // lines. False, with `error` saying why, when the lines cannot be read (or stop being
    // readable part way: the lines handed over until then stand).
    virtual bool ForEachLine(const LineVisitor& visit, std::string& error) = 0;
};

// The lines in a stream of bytes given piece by piece: each line goes to the visitor as soon as
// its newline comes; one longer than HistoryStore::kMaxLineBytes is dropped as it comes and
// handed over as nullopt. Holds at most one line.
class HistoryLineSplitter {
public:
    explicit HistoryLineSplitter(const HistoryStore::LineVisitor& visit) : m_visit(visit) {}

    void Feed(std::string_view bytes) {
        for (;;) {
            const std::size_t end = bytes.find('\n');
            const std::string_view piece = bytes.substr(0, end);
            if (end != std::string_view::npos && m_line.empty() && !m_tooLong && piece.size() <= HistoryStore::kMaxLineBytes) {
                m_visit(piece);  // a whole line in this piece: handed over where it lies
            } else {
                Keep(piece);
                if (end == std::string_view::npos) return;
                Hand();
            }
            bytes.remove_prefix(end + 1);
        }
    }
    // The end of the bytes: a last line without its newline is handed over.
    void Finish() {
        if (!m_line.empty() || m_tooLong) Hand();
    }

private:
    void Keep(std::string_view piece) {
        if (m_tooLong) return;
        if (m_line.size() + piece.size() > HistoryStore::kMaxLineBytes) {
            m_tooLong = true;
            std::string().swap(m_line);
            return;
        }
        m_line.append(piece);
    }
    void Hand() {
        if (m_tooLong)
            m_visit(std::nullopt);
        else
            m_visit(std::string_view(m_line));
        m_line.clear();
        m_tooLong = false;
    }

    const HistoryStore::LineVisitor& m_visit;
    std::string m_line;  // the line begun, while it is no longer than the bound
    bool m_tooLong = false;
};

}  // namespace zel::platform
