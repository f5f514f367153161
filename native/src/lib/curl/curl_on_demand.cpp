// libcurl, loaded the first time the program calls it.
//
// Linked the usual way, libcurl and what it pulls in (two TLS libraries, LDAP,
// SASL, RTMP, SSH, PKCS#11) are loaded and initialised before main at every
// start: some 12 ms of the start-up's time and CPU, for a library that only
// downloads, AI summaries and the song catalogue use, and those later if at
// all. These definitions stand in for the entry points the program calls and
// forward them to the library once it is loaded. When it cannot be loaded the
// calls fail the way libcurl's own fail when it cannot start: no handle, or
// CURLE_FAILED_INIT, which every caller already reports.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>

namespace {

struct Curl {
    bool loaded = false;
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_free) free = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
    decltype(&::curl_url) url = nullptr;
    decltype(&::curl_url_cleanup) url_cleanup = nullptr;
    decltype(&::curl_url_set) url_set = nullptr;
    decltype(&::curl_url_get) url_get = nullptr;
};

template <class Fn>
bool take(void* handle, const char* name, Fn& out) {
    out = reinterpret_cast<Fn>(::dlsym(handle, name));
    return out != nullptr;
}

Curl load() {
    Curl c;
    // Kept for the rest of the run. RTLD_LOCAL: its symbols and those of the
    // libraries it brings stay out of the program's way.
    void* handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return c;
    c.loaded = take(handle, "curl_global_init", c.global_init) && take(handle, "curl_easy_init", c.easy_init) &&
               take(handle, "curl_easy_setopt", c.easy_setopt) && take(handle, "curl_easy_perform", c.easy_perform) &&
               take(handle, "curl_easy_cleanup", c.easy_cleanup) && take(handle, "curl_easy_getinfo", c.easy_getinfo) &&
               take(handle, "curl_easy_strerror", c.easy_strerror) && take(handle, "curl_free", c.free) &&
               take(handle, "curl_slist_append", c.slist_append) &&
               take(handle, "curl_slist_free_all", c.slist_free_all) && take(handle, "curl_url", c.url) &&
               take(handle, "curl_url_cleanup", c.url_cleanup) && take(handle, "curl_url_set", c.url_set) &&
               take(handle, "curl_url_get", c.url_get);
    return c;
}

const Curl& curl() {
    static const Curl c = load();
    return c;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) { return curl().loaded ? curl().global_init(flags) : CURLE_FAILED_INIT; }

CURL* curl_easy_init(void) { return curl().loaded ? curl().easy_init() : nullptr; }

CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    if (!curl().loaded) return CURLE_FAILED_INIT;
    // The option's number says the type of its one argument.
    va_list args;
    va_start(args, option);
    CURLcode rc;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        rc = curl().easy_setopt(handle, option, va_arg(args, long));
    } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
        rc = curl().easy_setopt(handle, option, va_arg(args, void*));
    } else if (option < CURLOPTTYPE_OFF_T) {
        using Callback = void (*)();
        rc = curl().easy_setopt(handle, option, va_arg(args, Callback));
    } else if (option < CURLOPTTYPE_BLOB) {
        rc = curl().easy_setopt(handle, option, va_arg(args, curl_off_t));
    } else {
        rc = curl().easy_setopt(handle, option, va_arg(args, void*));
    }
    va_end(args);
    return rc;
}

CURLcode curl_easy_perform(CURL* handle) { return curl().loaded ? curl().easy_perform(handle) : CURLE_FAILED_INIT; }

void curl_easy_cleanup(CURL* handle) {
    if (curl().loaded) curl().easy_cleanup(handle);
}

CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
    if (!curl().loaded) return CURLE_FAILED_INIT;
    // Every piece of information is written through one pointer.
    va_list args;
    va_start(args, info);
    void* out = va_arg(args, void*);
    va_end(args);
    return curl().easy_getinfo(handle, info, out);
}

const char* curl_easy_strerror(CURLcode code) {
    return curl().loaded ? curl().easy_strerror(code) : "libcurl could not be loaded";
}

void curl_free(void* p) {
    if (curl().loaded) curl().free(p);
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
    return curl().loaded ? curl().slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
    if (curl().loaded) curl().slist_free_all(list);
}

CURLU* curl_url(void) { return curl().loaded ? curl().url() : nullptr; }

void curl_url_cleanup(CURLU* handle) {
    if (curl().loaded) curl().url_cleanup(handle);
}

CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags) {
    return curl().loaded ? curl().url_set(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_get(CURLU* handle, CURLUPart what, char** part, unsigned int flags) {
    return curl().loaded ? curl().url_get(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

}  // extern "C"
