#include "transfers/common.hpp"

#include "shell/api.hpp"

namespace qv::transfers {

BodySource file_source(const std::shared_ptr<os::FileReader>& reader, std::size_t max_piece)
{
    BodySource src;
    src.size = reader->size();
    src.read = [reader, max_piece](std::uint64_t offset, char* buffer, std::size_t max) {
        return reader->read_at(offset, buffer, max_piece != 0 && max > max_piece ? max_piece : max);
    };
    return src;
}

} // namespace qv::transfers
