#include "files/natural_sort.hpp"

#include "files/text_case.hpp"

#include <algorithm>
#include <numeric>

namespace qv::files {

namespace {
    bool is_digit(char c) { return c >= '0' && c <= '9'; }

    int cmp_bytes(std::string_view a, std::string_view b)
    {
        int c = a.compare(b);
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }

    int cmp_number_runs(std::string_view a, std::string_view b)
    {
        auto strip = [](std::string_view s) {
            std::size_t i = 0;
            while (i < s.size() && s[i] == '0')
                ++i;
            return s.substr(i);
        };
        auto sa = strip(a), sb = strip(b);
        if (sa.size() != sb.size())
            return sa.size() < sb.size() ? -1 : 1;
        if (int c = cmp_bytes(sa, sb))
            return c;
        return cmp_bytes(a, b); // more leading zeros first: "007" < "07" < "7"
    }

    // A name cut into runs, text runs already lower-cased.
    struct NameKey {
        std::string lowered; // storage for the lower-cased text runs
        std::vector<std::pair<std::size_t, std::size_t>> spans; // offset, length into lowered or name
        std::vector<bool> digits;
        std::string_view name;

        explicit NameKey(std::string_view n)
            : name(n)
        {
            for (const auto& r : split_digit_runs(n)) {
                if (r.digits) {
                    spans.emplace_back(static_cast<std::size_t>(r.text.data() - n.data()), r.text.size());
                    digits.push_back(true);
                } else {
                    auto low = lower_text(r.text);
                    spans.emplace_back(lowered.size(), low.size());
                    lowered += low;
                    digits.push_back(false);
                }
            }
        }
        std::string_view run(std::size_t i) const
        {
            auto [off, len] = spans[i];
            return digits[i] ? name.substr(off, len) : std::string_view(lowered).substr(off, len);
        }
    };

    int cmp_keys(const NameKey& a, const NameKey& b)
    {
        std::size_t n = std::min(a.spans.size(), b.spans.size());
        for (std::size_t i = 0; i < n; ++i) {
            if (a.digits[i] != b.digits[i])
                return a.digits[i] ? -1 : 1;
            int c = a.digits[i] ? cmp_number_runs(a.run(i), b.run(i)) : cmp_bytes(a.run(i), b.run(i));
            if (c)
                return c;
        }
        if (a.spans.size() != b.spans.size())
            return a.spans.size() < b.spans.size() ? -1 : 1;
        return 0;
    }

    int cmp_u64(std::uint64_t a, std::uint64_t b) { return a < b ? -1 : a > b ? 1 : 0; }
}

SortKey sort_key_from(std::string_view s)
{
    if (s == "size")
        return SortKey::Size;
    if (s == "modified")
        return SortKey::Modified;
    if (s == "type")
        return SortKey::Type;
    return SortKey::Name;
}

std::vector<Run> split_digit_runs(std::string_view name)
{
    std::vector<Run> runs;
    std::size_t i = 0;
    while (i < name.size()) {
        bool d = is_digit(name[i]);
        std::size_t j = i + 1;
        while (j < name.size() && is_digit(name[j]) == d)
            ++j;
        runs.push_back(Run { name.substr(i, j - i), d });
        i = j;
    }
    return runs;
}

std::string lower_extension(std::string_view name)
{
    auto pos = name.rfind('.');
    if (pos == std::string_view::npos || pos == 0)
        return {};
    return lower_text(name.substr(pos + 1));
}

int natural_cmp(std::string_view a, std::string_view b) { return cmp_keys(NameKey(a), NameKey(b)); }

int compare_entries(const FileEntry& a, const FileEntry& b, SortKey key, bool desc)
{
    int c = 0;
    switch (key) {
    case SortKey::Name:
        c = natural_cmp(a.name, b.name);
        break;
    case SortKey::Size:
        c = cmp_u64(a.size, b.size);
        break;
    case SortKey::Modified:
        c = cmp_u64(a.modified_at.value_or(0), b.modified_at.value_or(0));
        break;
    case SortKey::Type:
        c = cmp_bytes(lower_extension(a.name), lower_extension(b.name));
        if (!c)
            c = natural_cmp(a.name, b.name);
        break;
    }
    return desc ? -c : c;
}

void sort_entries(std::vector<FileEntry>& entries, SortKey key, bool desc)
{
    if (key == SortKey::Size || key == SortKey::Modified) {
        std::stable_sort(entries.begin(), entries.end(),
            [&](const FileEntry& a, const FileEntry& b) { return compare_entries(a, b, key, desc) < 0; });
        return;
    }
    // Name and type orders: build each entry's key once, sort indices, then permute.
    struct Key {
        std::string ext;
        NameKey name;
    };
    std::vector<Key> keys;
    keys.reserve(entries.size());
    for (const auto& e : entries)
        keys.push_back(Key { key == SortKey::Type ? lower_extension(e.name) : std::string(), NameKey(e.name) });
    std::vector<std::size_t> idx(entries.size());
    std::iota(idx.begin(), idx.end(), 0);
    std::stable_sort(idx.begin(), idx.end(), [&](std::size_t x, std::size_t y) {
        int c = key == SortKey::Type ? cmp_bytes(keys[x].ext, keys[y].ext) : 0;
        if (!c)
            c = cmp_keys(keys[x].name, keys[y].name);
        return (desc ? -c : c) < 0;
    });
    std::vector<FileEntry> sorted;
    sorted.reserve(entries.size());
    for (auto i : idx)
        sorted.push_back(std::move(entries[i]));
    entries = std::move(sorted);
}

} // namespace qv::files
