#pragma once
// The floor's own natural-order sort, written apart from the program's code: IDs arrive as
// the UTF-8 bytes the engine's C API hands out, each becomes one byte key (letters folded to
// one case, a digit run written as its count of digits after the leading zeros, then the
// digits), and the keys are sorted as bytes, the first eight bytes of each compared as one
// number. For the IDs the benchmarks make (letters, digits, '-') that is the list's order;
// each benchmark checks that against the window's list.
#include "records/IdColumn.h"

#include <QStringList>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

class FloorSort
{
public:
    void reserve(size_t n)
    {
        m_ids.reserve(n);
        m_keys.reserve(n * 16);
        m_entries.reserve(n);
    }

    void add(const char *id, size_t length)
    {
        const auto offset = std::uint32_t(m_keys.size());
        for (size_t i = 0; i < length;) {
            const auto c = std::uint8_t(id[i]);
            if (c >= '0' && c <= '9') {
                size_t end = i;
                while (end < length && id[end] >= '0' && id[end] <= '9')
                    ++end;
                while (i + 1 < end && id[i] == '0')
                    ++i;
                m_keys.push_back('0');
                m_keys.push_back(char(end - i));
                m_keys.append(id + i, end - i);
                i = end;
                continue;
            }
            m_keys.push_back(char(c >= 'A' && c <= 'Z' ? c + 32 : c));
            ++i;
        }
        const auto keyLength = std::uint32_t(m_keys.size() - offset);
        m_entries.push_back({0, offset, keyLength, std::uint32_t(m_ids.size())});
        m_ids.emplace_back(id, length);
    }

    // The IDs in order; equal keys keep the order they were added in.
    std::vector<std::string_view> sorted()
    {
        for (Entry &e : m_entries) {
            std::uint64_t head = 0;
            for (std::uint32_t i = 0; i < 8; ++i)
                head = (head << 8) | (i < e.length ? std::uint8_t(m_keys[e.offset + i]) : 0u);
            e.head = head;
        }
        const char *keys = m_keys.data();
        std::sort(m_entries.begin(), m_entries.end(), [keys](const Entry &a, const Entry &b) {
            if (a.head != b.head)
                return a.head < b.head;
            const int c = std::string_view(keys + a.offset, a.length)
                              .compare(std::string_view(keys + b.offset, b.length));
            return c < 0 || (c == 0 && a.index < b.index);
        });
        std::vector<std::string_view> out;
        out.reserve(m_entries.size());
        for (const Entry &e : m_entries)
            out.push_back(m_ids[e.index]);
        return out;
    }

private:
    struct Entry
    {
        std::uint64_t head;
        std::uint32_t offset;
        std::uint32_t length;
        std::uint32_t index;
    };
    std::vector<std::string> m_ids;
    std::string m_keys;
    std::vector<Entry> m_entries;
};

// The floor counts only if it shows what the window's list shows.
inline bool sameOrder(const std::vector<std::string> &floor, const records::IdColumn &list)
{
    if (floor.size() != size_t(list.size()))
        return false;
    for (size_t i = 0; i < floor.size(); ++i)
        if (list.at(qsizetype(i)).toString().toStdString() != floor[i])
            return false;
    return true;
}

} // namespace bench
