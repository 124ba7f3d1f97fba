// The reader's side of the file reader (see file_reader.hpp): one job at a time, each reading the
// one file that came with it.
#include "core/json.hpp"
#include "files/file_reader.hpp"
#include "files/reader_wire.hpp"
#include "files/search.hpp"
#include "files/thumbnail.hpp"

#include <csignal>
#include <sys/resource.h>

namespace qv::files {

namespace {
    constexpr int kReaderNice = 10;

    // The parent watches the reader's CPU time; the system stops it too, a little later, should
    // the parent be gone and no longer watching.
    void limit_cpu(std::int64_t cpu_ms)
    {
        rusage use {};
        rlimit lim {};
        if (cpu_ms <= 0 || ::getrusage(RUSAGE_SELF, &use) != 0 || ::getrlimit(RLIMIT_CPU, &lim) != 0)
            return;
        rlim_t spent = static_cast<rlim_t>(use.ru_utime.tv_sec + use.ru_stime.tv_sec + 1);
        rlim_t soft = spent + static_cast<rlim_t>(cpu_ms / 1000) + 2;
        if (lim.rlim_max != RLIM_INFINITY && soft > lim.rlim_max)
            soft = lim.rlim_max;
        lim.rlim_cur = soft;
        ::setrlimit(RLIMIT_CPU, &lim);
    }

    Result<std::string> run_job(const Json& job, int fd)
    {
        // The file is read through its descriptor's name, so every reader below opens this very
        // file and none other by the path the person sees. The job says what kind of file it is;
        // its name never comes here, and messages name it by a mark the program replaces.
        const std::string read = "/proc/self/fd/" + std::to_string(fd);
        const std::string op = job.value("op", "");
        limit_cpu(job.value("cpu", std::int64_t(0)));
        if (op == "thumbnail") {
            std::optional<std::string> ext;
            if (auto it = job.find("ext"); it != job.end() && it->is_string())
                ext = it->get<std::string>();
            return thumbnail_jpeg_as(read, job.value("max", 0u), ext, reader_wire::kShownMark);
        }
        if (op == "contains") {
            const std::string kind = job.value("kind", "");
            ContentKind k = kind == "pdf" ? ContentKind::Pdf : kind == "office" ? ContentKind::Office : ContentKind::None;
            if (k == ContentKind::None)
                return fail("unknown kind of document " + kind);
            return std::string(document_contains(read, k, job.value("query", "")) ? "1" : "0");
        }
        return fail("unknown job " + op);
    }
}

int file_reader_main(int sock)
{
    std::signal(SIGPIPE, SIG_IGN);
    // Readers work in the background of the person's own commands: a flood of them leaves the
    // application's threads (listings, properties, the window) the processor first.
    ::setpriority(PRIO_PROCESS, 0, kReaderNice);
    // Loaded and ready: what the program measures of this reader from here on is its jobs' own.
    if (!reader_wire::send_frame(sock, "r"))
        return 1;
    for (;;) {
        auto frame = reader_wire::receive_frame(sock, reader_wire::kMaxJobFrame);
        if (!frame || !*frame)
            return frame ? 0 : 1;
        Json job = Json::parse((*frame)->body, nullptr, false);
        Result<std::string> answer = fail("not a job");
        if (!job.is_object())
            answer = fail("not a job");
        else if (!(*frame)->fd)
            answer = fail("no file came with the job");
        else {
            try {
                answer = run_job(job, (*frame)->fd.get());
            } catch (const std::exception& e) {
                answer = fail(e.what());
            }
        }
        (*frame)->fd.reset();
        std::string body = answer ? "o" + *answer : "e" + answer.error().message;
        if (!reader_wire::send_frame(sock, body))
            return 1;
    }
}

} // namespace qv::files
