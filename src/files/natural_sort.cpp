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

std::string natural_sort_key(std::string_view name)
{
    // Byte order of the key equals natural_cmp: a run starts with its kind (numbers before
    // text) and ends with a 0 byte, so a shorter run sorts first; a number run carries the
    // count of its significant digits first, then those digits, then the run as written (for
    // the leading-zero tie-break).
    std::string key;
    key.reserve(name.size() + 8);
    for (const auto& r : split_digit_runs(name)) {
        if (r.digits) {
            std::size_t z = 0;
            while (z < r.text.size() && r.text[z] == '0')
                ++z;
            auto sig = r.text.substr(z);
            key += '\x01';
            auto n = static_cast<std::uint32_t>(sig.size());
            for (int shift = 24; shift >= 0; shift -= 8)
                key += static_cast<char>((n >> shift) & 0xFF);
            key += sig;
            key += r.text;
        } else {
            key += '\x02';
            key += lower_text(r.text);
        }
        key += '\0';
    }
    return key;
}

namespace {
    template <class Less> std::vector<std::size_t> stable_order(std::size_t n, Less less)
    {
        std::vector<std::size_t> idx(n);
        std::iota(idx.begin(), idx.end(), 0);
        std::stable_sort(idx.begin(), idx.end(), less);
        return idx;
    }

    template <class T> void permute(std::vector<T>& v, const std::vector<std::size_t>& order)
    {
        std::vector<T> out;
        out.reserve(v.size());
        for (auto i : order)
            out.push_back(std::move(v[i]));
        v = std::move(out);
    }
}

void sort_entries(std::vector<FileEntry>& entries, SortKey key, bool desc, const std::vector<std::string>* keys)
{
    std::vector<std::string> own;
    if ((key == SortKey::Name || key == SortKey::Type) && !keys) {
        own.reserve(entries.size());
        for (const auto& e : entries)
            own.push_back(sort_key_for(e.name, key));
        keys = &own;
    }
    std::vector<std::size_t> order;
    if (key == SortKey::Size || key == SortKey::Modified) {
        order = stable_order(entries.size(),
            [&](std::size_t a, std::size_t b) { return compare_entries(entries[a], entries[b], key, desc) < 0; });
    } else if (desc) {
        order = stable_order(entries.size(), [&](std::size_t a, std::size_t b) { return (*keys)[b] < (*keys)[a]; });
    } else {
        order = stable_order(entries.size(), [&](std::size_t a, std::size_t b) { return (*keys)[a] < (*keys)[b]; });
    }
    permute(entries, order);
}

std::string sort_key_for(std::string_view name, SortKey key)
{
    if (key == SortKey::Type) {
        std::string k = lower_extension(name);
        k += '\0';
        k += natural_sort_key(name);
        return k;
    }
    return natural_sort_key(name);
}

} // namespace qv::files
