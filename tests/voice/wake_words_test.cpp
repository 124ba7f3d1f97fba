#include "core/encode.hpp"
#include "support/platform_env.hpp"
#include "voice/wake_words.hpp"
#include "voice_fixture.hpp"

namespace qv::test {
namespace {

    class WakeWordTest : public VoiceFixture { };

    std::string model(std::size_t n)
    {
        std::string bytes(n, '\0');
        for (std::size_t i = 0; i < n; ++i)
            bytes[i] = static_cast<char>(i * 7 + 3);
        return bytes;
    }

    TEST_F(WakeWordTest, InstallThenReadBackTheSameText)
    {
        const std::string dir = (data_folder() / "voice").string();
        auto none = value_of("wake_keyword");
        EXPECT_EQ(none.dump(), OrderedJson({ { "dir", dir }, { "keyword", nullptr } }).dump());

        std::string first = base64_encode(model(512));
        std::string second = base64_encode(model(900));
        EXPECT_EQ(value_of("install_wake_keyword", { { "name", "grid" }, { "keyword", first } }), dir + "/grid.ppn");
        EXPECT_EQ(value_of("install_wake_keyword", { { "name", "grid" }, { "keyword", second } }), dir + "/grid.ppn");
        EXPECT_EQ(value_of("wake_keyword", { { "name", "grid" } })["keyword"], second);
        EXPECT_EQ(value_of("wake_keyword", { { "name", nullptr } })["keyword"], nullptr);

        EXPECT_EQ(value_of("install_wake_keyword", { { "name", "velu" }, { "keyword", first } }), dir + "/velu.ppn");
        EXPECT_EQ(value_of("wake_keyword")["keyword"], first);
    }

    TEST_F(WakeWordTest, RefusedNamesAndModels)
    {
        for (const char* name : { "Grid", "grid ", "volume_up", "", "../velu" }) {
            std::string want = std::string("there is no keyword called \"") + name + "\"";
            EXPECT_EQ(error_of("wake_keyword", { { "name", name } }), want);
            // The name is checked before the model is looked at.
            EXPECT_EQ(error_of("install_wake_keyword", { { "name", name }, { "keyword", "%%%" } }), want);
        }
        EXPECT_EQ(error_of("install_wake_keyword", { { "name", "play" }, { "keyword", base64_encode(model(511)) } }),
            "that file is too small to be a .ppn keyword");

        std::string good = base64_encode(model(514)); // 514 bytes: ends in "=="
        ASSERT_EQ(good.substr(good.size() - 2), "==");
        std::string unpadded = good.substr(0, good.size() - 2);
        std::string broken_line = good.substr(0, 76) + "\n" + good.substr(76);
        std::string url_safe = good;
        url_safe[10] = '-';
        std::string trailing_bits = good;
        trailing_bits[trailing_bits.size() - 3] = 'B'; // last data symbol must leave its low bits zero
        for (const auto& text : { unpadded, broken_line, url_safe, trailing_bits }) {
            std::string err = error_of("install_wake_keyword", { { "name", "play" }, { "keyword", text } });
            EXPECT_EQ(err.rfind("that wasn't a readable file: ", 0), 0u) << err;
        }
    }

} // namespace
} // namespace qv::test
