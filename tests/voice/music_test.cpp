#include "core/page_path.hpp"
#include "support/fifo_release.hpp"
#include "support/platform_env.hpp"
#include "voice/music.hpp"
#include "voice_fixture.hpp"

#include <cstdlib>
#include <fstream>
#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::test {
namespace {

    namespace fs = std::filesystem;

    void touch(const fs::path& p, std::size_t size = 0)
    {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << std::string(size, 'x');
    }

    // A short silent PCM WAV file.
    std::string wav_bytes(std::size_t samples)
    {
        auto le32 = [](std::uint32_t v) { return std::string { char(v), char(v >> 8), char(v >> 16), char(v >> 24) }; };
        auto le16 = [](std::uint16_t v) { return std::string { char(v), char(v >> 8) }; };
        std::string data(samples * 2, '\0');
        return "RIFF" + le32(static_cast<std::uint32_t>(36 + data.size())) + "WAVEfmt " + le32(16) + le16(1) + le16(1)
            + le32(8000) + le32(16000) + le16(2) + le16(16) + "data" + le32(static_cast<std::uint32_t>(data.size()))
            + data;
    }

    // Ten silent MPEG-1 layer III frames (128 kbit/s, 44.1 kHz, 417 bytes each).
    std::string mp3_bytes()
    {
        std::string frame = std::string("\xff\xfb\x90\x64", 4) + std::string(413, '\0');
        std::string out;
        for (int i = 0; i < 10; ++i)
            out += frame;
        return out;
    }

    void write_tags(const fs::path& p, const std::string& title, const std::string& artist)
    {
        TagLib::FileRef f(p.c_str());
        ASSERT_FALSE(f.isNull()) << p;
        f.tag()->setTitle(TagLib::String(title, TagLib::String::UTF8));
        f.tag()->setArtist(TagLib::String(artist, TagLib::String::UTF8));
        ASSERT_TRUE(f.save()) << p;
    }

    std::vector<std::string> names_of(const OrderedJson& entries)
    {
        std::vector<std::string> out;
        for (const auto& e : entries)
            out.push_back(e["name"].get<std::string>());
        return out;
    }

    class MusicTest : public VoiceFixture {
    protected:
        void SetUp() override
        {
            VoiceFixture::SetUp();
            root = fs::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") / "music";
            fs::remove_all(root);
            fs::create_directories(root);
            music_limits_saved = voice::music_limits();
        }
        void TearDown() override
        {
            voice::music_limits() = music_limits_saved;
            VoiceFixture::TearDown();
        }

        OrderedJson scan(const fs::path& dir, std::optional<std::uint32_t> limit = std::nullopt)
        {
            Json args = { { "dir", dir.string() } };
            if (limit)
                args["limit"] = *limit;
            return value_of("audio_scan", args);
        }

        fs::path root;
        voice::MusicLimits music_limits_saved;
    };

    TEST(AudioFileTest, ExtensionRules)
    {
        const std::pair<const char*, bool> cases[] = {
            { "Song.MP3", true },
            { "/x/y/a.flac", true },
            { ".hidden.ogg", true },
            { "x.AiF", true },
            { "song.mp3.part", false },
            { "mp3", false },
            { ".mp3", false },
            { "..", false },
            { "cover.jpg", false },
            { "dir.mp3/", true },
            { "a.\xff", false },
        };
        for (const auto& [path, want] : cases)
            EXPECT_EQ(voice::is_audio_file(path), want) << path;
        const std::pair<const char*, std::optional<std::string>> parents[] = {
            { "/", std::nullopt },
            { "/Music", "/" },
            { "/home/a/Music/", "/home/a" },
            { "Music", std::nullopt },
            { "a/b", "a" },
        };
        for (const auto& [dir, want] : parents)
            EXPECT_EQ(voice::parent_text(dir), want) << dir;
    }

    TEST_F(MusicTest, GeneratedTaggedTracksInSeveralFormats)
    {
        // Real audio files with real tags, made here: WAV and MP3 by hand, FLAC, Ogg and AIFF by sox.
        std::ofstream(root / "tone.wav", std::ios::binary) << wav_bytes(800);
        std::ofstream(root / "Beat.mp3", std::ios::binary) << mp3_bytes();
        fs::create_directories(root / "album");
        for (const char* ext : { "flac", "ogg", "aiff" }) {
            std::string cmd = "sox -q " + (root / "tone.wav").string() + " "
                + (root / "album" / ("tone." + std::string(ext))).string();
            ASSERT_EQ(std::system(cmd.c_str()), 0) << "sox is needed for the music fixtures: " << cmd;
        }
        for (const auto& p : { root / "tone.wav", root / "Beat.mp3", root / "album/tone.flac", root / "album/tone.ogg",
                 root / "album/tone.aiff" })
            write_tags(p, "T\u00e9st " + p.filename().string(), "Artist");
        TagLib::FileRef check((root / "album/tone.flac").c_str());
        ASSERT_EQ(check.tag()->title().to8Bit(true), "T\u00e9st tone.flac");

        auto result = scan(root);
        EXPECT_EQ(names_of(result["tracks"]),
            std::vector<std::string>({ "Beat.mp3", "tone.aiff", "tone.flac", "tone.ogg", "tone.wav" }));
        EXPECT_FALSE(result["truncated"].get<bool>());
        for (const auto& t : result["tracks"]) {
            EXPECT_EQ(t["size"].get<std::uint64_t>(), fs::file_size(t["path"].get<std::string>())) << t.dump();
            EXPECT_FALSE(t["dir"].get<bool>());
            EXPECT_EQ(OrderedJson(t).begin().key(), "name");
        }
        EXPECT_EQ(result["tracks"][1]["path"], (root / "album/tone.aiff").string());

        // Bytes of a track come back as a binary answer, not as JSON.
        auto bytes = call("audio_bytes", { { "path", (root / "album/tone.flac").string() } });
        ASSERT_TRUE(bytes);
        ASSERT_TRUE(bytes->is_binary());
        EXPECT_EQ(bytes->get_binary().size(), fs::file_size(root / "album/tone.flac"));
    }

    TEST_F(MusicTest, ListingOrderLinksAndHiddenEntries)
    {
        for (const char* n : { "b.mp3", "A.flac", "c.WAV", "Track 10.mp3", "Track 2.mp3",
                 "\xc3\x89"
                 "a.mp3",
                 "\xc3\xa9"
                 "b.mp3",
                 ".intro.mp3", "cover.jpg", "notes" })
            touch(root / n, 3);
        fs::create_directories(root / "Zeta");
        fs::create_directories(root / "alpha");
        fs::create_directories(root / ".cache");
        touch(root / "Zeta/in.mp3");
        fs::create_directory_symlink(root / "Zeta", root / "linked");
        fs::create_symlink(root / "b.mp3", root / "link.mp3");

        auto listing = value_of("audio_list", { { "dir", root.string() + "/" } });
        EXPECT_EQ(listing["dir"], root.string() + "/");
        EXPECT_EQ(listing["parent"], root.parent_path().string());
        EXPECT_EQ(names_of(listing["folders"]), std::vector<std::string>({ "alpha", "Zeta" }));
        EXPECT_EQ(names_of(listing["tracks"]),
            std::vector<std::string>({ "A.flac", "b.mp3", "c.WAV", "link.mp3", "Track 10.mp3", "Track 2.mp3",
                "\xc3\x89"
                "a.mp3",
                "\xc3\xa9"
                "b.mp3" }));
        EXPECT_EQ(listing["folders"][0].dump(),
            OrderedJson({ { "name", "alpha" }, { "path", root.string() + "/alpha" }, { "dir", true }, { "size", 0 } })
                .dump());
        for (const auto& t : listing["tracks"])
            if (t["name"] == "link.mp3") {
                EXPECT_EQ(t["size"].get<std::uint64_t>(), fs::read_symlink(root / "link.mp3").string().size());
            }
        EXPECT_FALSE(listing["truncated"].get<bool>());

        // A hidden folder can still be listed when named directly.
        touch(root / ".cache/x.ogg");
        EXPECT_EQ(names_of(value_of("audio_list", { { "dir", (root / ".cache").string() } })["tracks"]),
            std::vector<std::string>({ "x.ogg" }));
        // The scan never enters the link to Zeta.
        auto scanned = scan(root);
        std::size_t in_count = 0;
        for (const auto& t : scanned["tracks"])
            in_count += t["name"] == "in.mp3";
        EXPECT_EQ(in_count, 1u);

        for (const auto& bad : { root / "missing", root / "b.mp3" }) {
            EXPECT_EQ(error_of("audio_list", { { "dir", bad.string() } }), bad.string() + " is not a folder");
            EXPECT_EQ(error_of("audio_scan", { { "dir", bad.string() } }), bad.string() + " is not a folder");
        }
    }

    TEST_F(MusicTest, ListingCaps)
    {
        for (int i = 0; i < 2500; ++i)
            touch(root / ("t" + std::to_string(i) + ".mp3"));
        for (int i = 0; i < 10; ++i)
            fs::create_directories(root / ("d" + std::to_string(i)));
        auto listing = value_of("audio_list", { { "dir", root.string() } });
        EXPECT_EQ(listing["tracks"].size(), 2000u);
        EXPECT_EQ(listing["folders"].size(), 10u);
        EXPECT_TRUE(listing["truncated"].get<bool>());
    }

    TEST_F(MusicTest, ScanLimitsDepthAndOrder)
    {
        voice::music_limits().default_scan_limit = 4;
        voice::music_limits().max_scan_limit = 6;
        for (int i = 0; i < 8; ++i)
            touch(root / "many" / ("t" + std::to_string(i) + ".mp3"));
        EXPECT_EQ(scan(root / "many", 0)["tracks"].size(), 1u);
        EXPECT_EQ(scan(root / "many")["tracks"].size(), 4u);
        EXPECT_EQ(scan(root / "many", 50000)["tracks"].size(), 6u);
        EXPECT_TRUE(scan(root / "many", 50000)["truncated"].get<bool>());

        // Exactly `limit` tracks: a sub-folder still waiting makes the answer truncated.
        for (int i = 0; i < 3; ++i)
            touch(root / "full" / ("t" + std::to_string(i) + ".mp3"));
        EXPECT_FALSE(scan(root / "full", 3)["truncated"].get<bool>());
        fs::create_directories(root / "full/empty");
        auto full = scan(root / "full", 3);
        EXPECT_EQ(full["tracks"].size(), 3u);
        EXPECT_TRUE(full["truncated"].get<bool>());

        // Sub-folders are read in byte order of their paths: Beta before alpha.
        touch(root / "two/alpha/a.mp3");
        touch(root / "two/Beta/b.mp3");
        auto one = scan(root / "two", 1);
        EXPECT_EQ(names_of(one["tracks"]), std::vector<std::string>({ "b.mp3" }));
        EXPECT_TRUE(one["truncated"].get<bool>());

        // Six levels below the scanned folder are read, the seventh is not.
        fs::path deep = root / "deep";
        for (int level = 1; level <= 7; ++level) {
            deep /= "l" + std::to_string(level);
            touch(deep / ("at" + std::to_string(level) + ".mp3"));
        }
        auto tracks = names_of(scan(root / "deep", 6)["tracks"]);
        EXPECT_EQ(
            tracks, std::vector<std::string>({ "at1.mp3", "at2.mp3", "at3.mp3", "at4.mp3", "at5.mp3", "at6.mp3" }));
    }

    TEST_F(MusicTest, TrackReads)
    {
        voice::music_limits().max_track_bytes = 1000;
        touch(root / "ok.flac", 1000);
        touch(root / "big.flac", 1001);
        fs::create_directories(root / "album.mp3");
        touch(root / "notes.txt", 1);
        auto ok = call("audio_bytes", { { "path", (root / "ok.flac").string() } });
        ASSERT_TRUE(ok && ok->is_binary());
        EXPECT_EQ(ok->get_binary().size(), 1000u);
        EXPECT_EQ(error_of("audio_bytes", { { "path", (root / "big.flac").string() } }),
            "big.flac is 0 MB \u2014 too big to load into the page");
        EXPECT_EQ(error_of("audio_bytes", { { "path", (root / "notes.txt").string() } }), "not an audio file");
        EXPECT_EQ(error_of("audio_bytes", { { "path", "/nowhere/x.txt" } }), "not an audio file");
        EXPECT_EQ(error_of("audio_bytes", { { "path", (root / "album.mp3").string() } }),
            (root / "album.mp3").string() + " is not a file");
        EXPECT_EQ(error_of("audio_bytes", { { "path", (root / "x.mp3").string() } }),
            "cannot read " + (root / "x.mp3").string() + ": " + os_error_text(ENOENT));
        // A named pipe is listed like a track, but never waited on.
        ASSERT_EQ(::mkfifo((root / "pipe.mp3").c_str(), 0600), 0);
        EXPECT_EQ(qvtest::call_releasing_fifo((root / "pipe.mp3").string(),
                      [&] { return error_of("audio_bytes", { { "path", (root / "pipe.mp3").string() } }); }),
            (root / "pipe.mp3").string() + " is not a file");

        // The size check uses the file's metadata: a sparse 400 MiB file is refused unread.
        voice::music_limits() = music_limits_saved;
        {
            std::ofstream f(root / "x.flac", std::ios::binary);
        }
        fs::resize_file(root / "x.flac", 400ull * 1048576);
        EXPECT_EQ(error_of("audio_bytes", { { "path", (root / "x.flac").string() } }),
            "x.flac is 400 MB \u2014 too big to load into the page");
    }

    TEST_F(MusicTest, NamesThatAreNotUtf8AreListedScannedAndPlayed)
    {
        // The page gets such a name in page form and plays the very file with it: never a name
        // with U+FFFD in it that no file has.
        const std::string folder = "Alb\xE9m", track = "caf\xE9 \xFF.mp3";
        fs::create_directories(root / folder);
        std::ofstream(root / folder / track, std::ios::binary) << mp3_bytes();
        const std::string page_root = path_to_page(root.string());

        auto listed = value_of("audio_list", { { "dir", path_to_page((root / folder).string()) } });
        ASSERT_EQ(listed["tracks"].size(), 1u) << listed.dump();
        const std::string listed_path = listed["tracks"][0]["path"].get<std::string>();
        EXPECT_EQ(listed_path, path_to_page((root / folder / track).string()));
        EXPECT_EQ(path_from_page(listed["tracks"][0]["name"].get<std::string>()), track);

        auto top = value_of("audio_list", { { "dir", page_root } });
        ASSERT_EQ(top["folders"].size(), 1u) << top.dump();
        EXPECT_EQ(top["folders"][0]["path"], path_to_page((root / folder).string()));

        auto scanned = value_of("audio_scan", { { "dir", page_root } });
        ASSERT_EQ(scanned["tracks"].size(), 1u) << scanned.dump();
        EXPECT_EQ(scanned["tracks"][0]["path"], listed_path);

        auto bytes = call("audio_bytes", { { "path", listed_path } });
        ASSERT_TRUE(bytes) << test::error_text(bytes);
        ASSERT_TRUE(bytes->is_binary());
        EXPECT_EQ(bytes->get_binary().size(), fs::file_size(root / folder / track));
    }

    TEST_F(MusicTest, PlacesAndFolderPicker)
    {
        fs::path home = std::getenv("HOME");
        fs::create_directories(home / "Music");
        fs::create_directories(home / "Desktop");
        auto places = value_of("audio_places");
        ASSERT_GE(places.size(), 3u);
        EXPECT_EQ(
            places[0].dump(), OrderedJson({ { "label", "Music" }, { "path", (home / "Music").string() } }).dump());
        EXPECT_EQ(places[1]["label"], "Desktop");
        EXPECT_EQ(places[2]["label"], "Home");
        EXPECT_EQ(places.back()["path"], "/");

        desktop->script_dialog_answer(std::string("/srv/music"));
        EXPECT_EQ(value_of("audio_pick_folder"), "/srv/music");
        EXPECT_TRUE(value_of("audio_pick_folder").is_null());
        EXPECT_EQ(desktop->calls().back()["title"], "Choose a music folder");
    }

} // namespace
} // namespace qv::test
