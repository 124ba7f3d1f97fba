#include "installs/download.hpp"

#include "core/fs.hpp"
#include "os/stream_files.hpp"
#include "shell/api.hpp"
#include "shell/app.hpp"
#include "shell/http.hpp"

#include <charconv>
#include <openssl/evp.h>
#include <thread>
#include <utility>

namespace qv {

namespace {

    struct DigestDeleter {
        void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
    };

    std::uint64_t stated_length(const HttpResponse& head)
    {
        auto v = head.header("content-length");
        if (!v)
            return 0;
        std::uint64_t n = 0;
        auto [ptr, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
        return ec == std::errc() && ptr == v->data() + v->size() ? n : 0;
    }

    // One attempt's streaming state: the temporary file, the digest, the counters.
    struct Sink {
        App& app;
        const DownloadRequest& request;
        std::optional<os::PartFile> file;
        std::unique_ptr<EVP_MD_CTX, DigestDeleter> digest { EVP_MD_CTX_new() };
        std::optional<long> status; // of the answer, once its head came
        std::optional<std::string> os_error; // a failure of our own while streaming
        std::uint64_t received = 0;
        std::uint64_t total = 0;
        std::uint64_t last_reported = 0;
        std::shared_ptr<PendingOp> journal; // names the partial file until it is taken or gone

        ~Sink()
        {
            if (file)
                file->discard(); // still here: the download did not succeed
        }

        bool head(const HttpResponse& h)
        {
            status = h.status;
            if (!h.ok())
                return false; // a failed answer's body is dropped unread
            total = stated_length(h);
            if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) {
                os_error = "could not start the SHA-256 digest";
                return false;
            }
            journal = std::make_shared<PendingOp>(false);
            journal->note_part_files(request.folder.native(), request.filename);
            auto created = os::PartFile::create_in(request.folder, request.filename + ".part");
            if (!created) {
                os_error = created.error().message;
                return false;
            }
            journal->note_partial(request.folder.native(), created->path().filename().native());
            file.emplace(std::move(*created));
            return true;
        }

        bool data(std::string_view chunk)
        {
            EVP_DigestUpdate(digest.get(), chunk.data(), chunk.size());
            if (auto written = file->write(chunk); !written) {
                os_error = written.error().message;
                return false;
            }
            received += chunk.size();
            if (received - last_reported >= kProgressStep || received == total) {
                last_reported = received;
                DownloadProgress event = request.identity;
                event.received = received;
                event.total = total;
                emit_download_progress(app, event);
            }
            return true;
        }
    };

    char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

} // namespace

OrderedJson download_progress_json(const DownloadProgress& p)
{
    OrderedJson j = OrderedJson::object();
    j["project"] = p.project;
    j["version"] = p.version;
    j["filename"] = p.filename;
    j["received"] = p.received;
    j["total"] = p.total;
    return j;
}

void emit_download_progress(App& app, const DownloadProgress& p)
{
    app.emit("download-progress", download_progress_json(p));
}

std::string sha256_hex(const unsigned char (&digest)[32])
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (unsigned char b : digest) {
        out += kHex[b >> 4];
        out += kHex[b & 0x0f];
    }
    return out;
}

bool digest_matches(std::string_view expected, std::string_view actual_lower)
{
    if (expected.size() != actual_lower.size())
        return false;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (lower_ascii(expected[i]) != lower_ascii(actual_lower[i]))
            return false;
    }
    return true;
}

VerifiedDownload::VerifiedDownload(VerifiedDownload&& other) noexcept
    : digest(std::move(other.digest))
    , part(std::exchange(other.part, {}))
    , journal(std::move(other.journal))
{
}

VerifiedDownload::~VerifiedDownload()
{
    if (!part.empty()) {
        std::error_code ignored;
        fs::remove(part, ignored);
    }
}

Result<VerifiedDownload> download_release_file(App& app, const DownloadRequest& request)
{
    const auto& timing = app.timings.get<DownloadTiming>();
    for (int attempt = 1;; ++attempt) {
        Sink sink { app, request };
        HttpRequest http = request.http;
        carry_user_agent(http);
        http.stall_timeout = timing.stall;
        http.on_head = [&sink](const HttpResponse& h) { return sink.head(h); };
        http.on_data = [&sink](std::string_view chunk) { return sink.data(chunk); };
        auto response = http_send(http);

        if (sink.os_error)
            return fail(*sink.os_error); // the temporary file could not be created or written
        if (sink.file && !response)
            return fail(response.error().message); // the body broke off: no second attempt
        if (!sink.file) {
            // No answer, or an answer without success: the attempt failed.
            if (attempt < 2) {
                std::this_thread::sleep_for(timing.retry_delay);
                continue;
            }
            if (!sink.status)
                return fail(response ? send_error_text(request.http.url) : response.error().message);
            return fail("download failed (HTTP " + std::to_string(*sink.status) + ")");
        }

        unsigned char digest[32];
        unsigned int length = 0;
        EVP_DigestFinal_ex(sink.digest.get(), digest, &length);
        TRYV(sink.file->close());
        std::string actual = sha256_hex(digest);
        if (request.expected_sha && !request.expected_sha->empty() && !digest_matches(*request.expected_sha, actual))
            return fail("checksum mismatch (expected " + *request.expected_sha + ", got " + actual + ")");
        VerifiedDownload done;
        done.digest = std::move(actual);
        done.part = sink.file->path();
        done.journal = std::move(sink.journal);
        sink.file.reset(); // the file now belongs to `done`
        return done;
    }
}

} // namespace qv
