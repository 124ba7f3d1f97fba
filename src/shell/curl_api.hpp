// libcurl's calls, with the library loaded on the first of them instead of with the program:
// libcurl and what it pulls in (TLS, HTTP/2, SSH, LDAP, Kerberos) cost the window's start tens of
// milliseconds, and no request is made before the first frame. Where libcurl cannot be loaded
// (said once on the standard error) the calls fail the way libcurl's own do on a bad handle:
// null handles, error codes.
#pragma once

#include <curl/curl.h>

namespace qv::curl_api {

using SetOpt = CURLcode (*)(CURL*, CURLoption, ...);
using GetInfo = CURLcode (*)(CURL*, CURLINFO, ...);
SetOpt setopt_function();
GetInfo getinfo_function();

CURLcode global_init(long flags);
CURL* easy_init();
void easy_cleanup(CURL* handle);
CURLcode easy_perform(CURL* handle);
template <class T> CURLcode easy_setopt(CURL* handle, CURLoption option, T value)
{
    auto f = setopt_function();
    return f ? f(handle, option, value) : CURLE_FAILED_INIT;
}
template <class T> CURLcode easy_getinfo(CURL* handle, CURLINFO info, T* out)
{
    auto f = getinfo_function();
    return f ? f(handle, info, out) : CURLE_FAILED_INIT;
}
curl_slist* slist_append(curl_slist* list, const char* text);
void slist_free_all(curl_slist* list);
void free(void* p);
CURLU* url();
void url_cleanup(CURLU* handle);
CURLUcode url_set(CURLU* handle, CURLUPart part, const char* content, unsigned int flags);
CURLUcode url_get(CURLU* handle, CURLUPart part, char** out, unsigned int flags);
const char* url_strerror(CURLUcode code);
curl_mime* mime_init(CURL* handle);
void mime_free(curl_mime* mime);
curl_mimepart* mime_addpart(curl_mime* mime);
CURLcode mime_name(curl_mimepart* part, const char* name);
CURLcode mime_filename(curl_mimepart* part, const char* name);
CURLcode mime_data_cb(curl_mimepart* part, curl_off_t size, curl_read_callback read, curl_seek_callback seek,
    curl_free_callback free, void* user);

} // namespace qv::curl_api
