#include "desktop/file_stream.hpp"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace qv::desktop {

namespace {

    struct QvFileRangeStream {
        GInputStream parent;
        int fd;
        std::uint64_t offset;
        std::uint64_t remaining;
    };

    struct QvFileRangeStreamClass {
        GInputStreamClass parent_class;
    };

    GType qv_file_range_stream_get_type();

    // G_DEFINE_TYPE by hand: its C casts do not pass this project's warnings.
    gpointer parent_class = nullptr;

    QvFileRangeStream* self_of(GInputStream* stream) { return reinterpret_cast<QvFileRangeStream*>(stream); }

    // Runs on a worker thread when WebKit reads asynchronously (the default async read of a
    // stream without its own).
    gssize range_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error)
    {
        auto* self = self_of(stream);
        if (g_cancellable_set_error_if_cancelled(cancellable, error))
            return -1;
        if (self->remaining == 0 || count == 0)
            return 0;
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(count, self->remaining));
        ssize_t n;
        do
            n = ::pread(self->fd, buffer, want, static_cast<off_t>(self->offset));
        while (n < 0 && errno == EINTR);
        if (n < 0) {
            int err = errno;
            g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(err), g_strerror(err));
            return -1;
        }
        if (n == 0) {
            // The file became shorter than the answer promised: say so rather than end early.
            g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, "the file became shorter while it was read");
            return -1;
        }
        self->offset += static_cast<std::uint64_t>(n);
        self->remaining -= static_cast<std::uint64_t>(n);
        return n;
    }

    gboolean range_close(GInputStream* stream, GCancellable*, GError**)
    {
        auto* self = self_of(stream);
        if (self->fd >= 0) {
            ::close(self->fd);
            self->fd = -1;
        }
        return TRUE;
    }

    void range_finalize(GObject* object)
    {
        auto* self = reinterpret_cast<QvFileRangeStream*>(object);
        if (self->fd >= 0) {
            ::close(self->fd);
            self->fd = -1;
        }
        G_OBJECT_CLASS(parent_class)->finalize(object);
    }

    void range_class_init(gpointer klass, gpointer)
    {
        parent_class = g_type_class_peek_parent(klass);
        auto* object_class = static_cast<GObjectClass*>(klass);
        object_class->finalize = range_finalize;
        auto* stream_class = static_cast<GInputStreamClass*>(klass);
        stream_class->read_fn = range_read;
        stream_class->close_fn = range_close;
    }

    void range_init(GTypeInstance* instance, gpointer)
    {
        auto* self = reinterpret_cast<QvFileRangeStream*>(instance);
        self->fd = -1;
        self->offset = 0;
        self->remaining = 0;
    }

    GType qv_file_range_stream_get_type()
    {
        static gsize type = 0;
        if (g_once_init_enter(&type)) {
            GTypeInfo info {};
            info.class_size = sizeof(QvFileRangeStreamClass);
            info.class_init = range_class_init;
            info.instance_size = sizeof(QvFileRangeStream);
            info.instance_init = range_init;
            GType t = g_type_register_static(G_TYPE_INPUT_STREAM, "QvFileRangeStream", &info, GTypeFlags(0));
            g_once_init_leave(&type, t);
        }
        return static_cast<GType>(type);
    }

} // namespace

GInputStream* file_range_stream_new(UniqueFd fd, std::uint64_t offset, std::uint64_t length)
{
    auto* self = static_cast<QvFileRangeStream*>(g_object_new(qv_file_range_stream_get_type(), nullptr));
    self->fd = fd.release();
    self->offset = offset;
    self->remaining = length;
    return &self->parent;
}

} // namespace qv::desktop
