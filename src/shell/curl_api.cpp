#include "shell/curl_api.hpp"

#include <cstdio>
#include <dlfcn.h>

namespace qv::curl_api {
namespace {

    // The library's own declarations give each entry's type; nothing here refers to its symbols.
    struct Table {
        decltype(&::curl_global_init) global_init;
        decltype(&::curl_easy_init) easy_init;
        decltype(&::curl_easy_cleanup) easy_cleanup;
        decltype(&::curl_easy_perform) easy_perform;
        SetOpt easy_setopt;
        GetInfo easy_getinfo;
        decltype(&::curl_slist_append) slist_append;
        decltype(&::curl_slist_free_all) slist_free_all;
        decltype(&::curl_free) free;
        decltype(&::curl_url) url;
        decltype(&::curl_url_cleanup) url_cleanup;
        decltype(&::curl_url_set) url_set;
        decltype(&::curl_url_get) url_get;
        decltype(&::curl_url_strerror) url_strerror;
        decltype(&::curl_mime_init) mime_init;
        decltype(&::curl_mime_free) mime_free;
        decltype(&::curl_mime_addpart) mime_addpart;
        decltype(&::curl_mime_name) mime_name;
        decltype(&::curl_mime_filename) mime_filename;
        decltype(&::curl_mime_data_cb) mime_data_cb;
    };

    template <class F> bool bind(void* lib, const char* name, F& out)
    {
        out = reinterpret_cast<F>(::dlsym(lib, name));
        return out != nullptr;
    }

    // Loaded once, whichever thread asks first; null when libcurl or one of its calls is missing.
    const Table* table()
    {
        static const Table* loaded = []() -> const Table* {
            static Table t {};
            void* lib = ::dlopen("libcurl.so.4", RTLD_LAZY | RTLD_LOCAL);
            bool ok = lib && bind(lib, "curl_global_init", t.global_init) && bind(lib, "curl_easy_init", t.easy_init)
                && bind(lib, "curl_easy_cleanup", t.easy_cleanup) && bind(lib, "curl_easy_perform", t.easy_perform)
                && bind(lib, "curl_easy_setopt", t.easy_setopt) && bind(lib, "curl_easy_getinfo", t.easy_getinfo)
                && bind(lib, "curl_slist_append", t.slist_append)
                && bind(lib, "curl_slist_free_all", t.slist_free_all) && bind(lib, "curl_free", t.free)
                && bind(lib, "curl_url", t.url) && bind(lib, "curl_url_cleanup", t.url_cleanup)
                && bind(lib, "curl_url_set", t.url_set) && bind(lib, "curl_url_get", t.url_get)
                && bind(lib, "curl_url_strerror", t.url_strerror) && bind(lib, "curl_mime_init", t.mime_init)
                && bind(lib, "curl_mime_free", t.mime_free) && bind(lib, "curl_mime_addpart", t.mime_addpart)
                && bind(lib, "curl_mime_name", t.mime_name) && bind(lib, "curl_mime_filename", t.mime_filename)
                && bind(lib, "curl_mime_data_cb", t.mime_data_cb);
            if (!ok) {
                const char* why = lib ? "a call is missing" : ::dlerror();
                std::fprintf(stderr, "cannot load libcurl: %s\n", why ? why : "not found");
                return nullptr;
            }
            return &t;
        }();
        return loaded;
    }

} // namespace

SetOpt setopt_function()
{
    auto* t = table();
    return t ? t->easy_setopt : nullptr;
}

GetInfo getinfo_function()
{
    auto* t = table();
    return t ? t->easy_getinfo : nullptr;
}

CURLcode global_init(long flags)
{
    auto* t = table();
    return t ? t->global_init(flags) : CURLE_FAILED_INIT;
}

CURL* easy_init()
{
    auto* t = table();
    return t ? t->easy_init() : nullptr;
}

void easy_cleanup(CURL* handle)
{
    if (auto* t = table(); t && handle)
        t->easy_cleanup(handle);
}

CURLcode easy_perform(CURL* handle)
{
    auto* t = table();
    return t ? t->easy_perform(handle) : CURLE_FAILED_INIT;
}

curl_slist* slist_append(curl_slist* list, const char* text)
{
    auto* t = table();
    return t ? t->slist_append(list, text) : nullptr;
}

void slist_free_all(curl_slist* list)
{
    if (auto* t = table(); t && list)
        t->slist_free_all(list);
}

void free(void* p)
{
    if (auto* t = table(); t && p)
        t->free(p);
}

CURLU* url()
{
    auto* t = table();
    return t ? t->url() : nullptr;
}

void url_cleanup(CURLU* handle)
{
    if (auto* t = table(); t && handle)
        t->url_cleanup(handle);
}

CURLUcode url_set(CURLU* handle, CURLUPart part, const char* content, unsigned int flags)
{
    auto* t = table();
    return t ? t->url_set(handle, part, content, flags) : CURLUE_BAD_HANDLE;
}

CURLUcode url_get(CURLU* handle, CURLUPart part, char** out, unsigned int flags)
{
    auto* t = table();
    return t ? t->url_get(handle, part, out, flags) : CURLUE_BAD_HANDLE;
}

const char* url_strerror(CURLUcode code)
{
    auto* t = table();
    return t ? t->url_strerror(code) : "libcurl is not available";
}

curl_mime* mime_init(CURL* handle)
{
    auto* t = table();
    return t ? t->mime_init(handle) : nullptr;
}

void mime_free(curl_mime* mime)
{
    if (auto* t = table(); t && mime)
        t->mime_free(mime);
}

curl_mimepart* mime_addpart(curl_mime* mime)
{
    auto* t = table();
    return t ? t->mime_addpart(mime) : nullptr;
}

CURLcode mime_name(curl_mimepart* part, const char* name)
{
    auto* t = table();
    return t ? t->mime_name(part, name) : CURLE_FAILED_INIT;
}

CURLcode mime_filename(curl_mimepart* part, const char* name)
{
    auto* t = table();
    return t ? t->mime_filename(part, name) : CURLE_FAILED_INIT;
}

CURLcode mime_data_cb(curl_mimepart* part, curl_off_t size, curl_read_callback read, curl_seek_callback seek,
    curl_free_callback free, void* user)
{
    auto* t = table();
    return t ? t->mime_data_cb(part, size, read, seek, free, user) : CURLE_FAILED_INIT;
}

} // namespace qv::curl_api
