#include "voice/wake_words.hpp"

#include "core/encode.hpp"
#include "core/fs.hpp"
#include "shell/config.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace qv::voice {

Result<std::string_view> wake_keyword_name(std::string_view name)
{
    for (std::string_view known : kWakeKeywords)
        if (known == name)
            return known;
    return fail("there is no keyword called \"" + std::string(name) + "\"");
}

Result<fs::path> voice_dir()
{
    fs::path dir = TRY(data_dir()) / "voice";
    std::error_code ec;
    fs::create_directories(dir, ec);
    return dir;
}

Result<std::string> decode_base64_canonical(std::string_view text)
{
    if (text.size() % 4 != 0)
        return fail("invalid length: " + std::to_string(text.size()) + " characters is not a multiple of 4");
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=')
        padding = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    const std::size_t data_end = text.size() - padding;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::uint32_t acc = 0;
        int valid = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            std::size_t at = i + k;
            if (at >= data_end)
                break;
            int v = base64_symbol(text[at]);
            if (v < 0) {
                char shown[8];
                std::snprintf(shown, sizeof shown, "%u", static_cast<unsigned char>(text[at]));
                return fail(std::string("invalid symbol ") + shown + " at offset " + std::to_string(at));
            }
            acc |= static_cast<std::uint32_t>(v) << (18 - 6 * k);
            ++valid;
        }
        if (valid == 4) {
            out += static_cast<char>(acc >> 16);
            out += static_cast<char>((acc >> 8) & 0xFF);
            out += static_cast<char>(acc & 0xFF);
        } else if (valid == 3) {
            if (acc & 0xFF)
                return fail("invalid last symbol at offset " + std::to_string(i + 2));
            out += static_cast<char>(acc >> 16);
            out += static_cast<char>((acc >> 8) & 0xFF);
        } else if (valid == 2) {
            if (acc & 0xFFFF)
                return fail("invalid last symbol at offset " + std::to_string(i + 1));
            out += static_cast<char>(acc >> 16);
        } else {
            return fail("invalid padding");
        }
    }
    return out;
}

Result<OrderedJson> read_wake_keyword(const std::optional<std::string>& name)
{
    std::string_view keyword = TRY(wake_keyword_name(name.value_or("velu")));
    fs::path dir = TRY(voice_dir());
    OrderedJson answer = OrderedJson::object();
    answer["dir"] = path_to_utf8(dir);
    auto model = read_file(dir / (std::string(keyword) + ".ppn"));
    answer["keyword"] = model ? OrderedJson(base64_encode(*model)) : OrderedJson(nullptr);
    return answer;
}

Result<std::string> install_wake_keyword(const std::string& name, const std::string& keyword_base64)
{
    std::string_view keyword = TRY(wake_keyword_name(name));
    auto model = decode_base64_canonical(keyword_base64);
    if (!model)
        return fail("that wasn't a readable file: " + model.error().message);
    if (model->size() < kMinKeywordModelBytes)
        return fail("that file is too small to be a .ppn keyword");
    fs::path file = TRY(voice_dir()) / (std::string(keyword) + ".ppn");
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return fail("could not save it: " + last_os_error());
    if (auto written = write_fully(fd, *model); !written) {
        ::close(fd);
        return fail("could not save it: " + written.error().message);
    }
    if (::close(fd) != 0)
        return fail("could not save it: " + last_os_error());
    return path_to_utf8(file);
}

} // namespace qv::voice
