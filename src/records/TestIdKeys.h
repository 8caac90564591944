#pragma once

#include <QCollator>
#include <QStringView>
#include <array>
#include <cstdint>
#include <string>

namespace records {

// Natural-order keys for Test IDs, compared as plain bytes, that order IDs exactly as the
// collator does. Each printable ASCII character maps to its rank under the collator (read
// from the collator itself, so the locale's own order holds); a run of digits becomes its
// value, written as ICU writes numbers: leading zeros dropped, at most 254 digits a piece,
// a longer number greater. IDs with any other character are left to the collator.
class TestIdKeys
{
public:
    explicit TestIdKeys(const QCollator &collator);

    // Appends the key of id to out; false (out unchanged) when only the collator orders it.
    bool append(QStringView id, std::string &out) const;
    // Whether every two-character string of printable ASCII orders by its key exactly as
    // the collator orders it: a locale whose rules join letters ("ch", "aa") fails this.
    bool agreesWithCollator(const QCollator &collator) const;
    bool usable() const { return m_usable; }

private:
    void rankCharacters(const QCollator &collator);

    std::array<std::uint8_t, 128> m_weight{}; // 0: a character the key cannot hold
    std::uint8_t m_digitWeight = 0;
    bool m_usable = false;
};

} // namespace records
