// SHA-256 through the crypto library. The library is opened on the first hash rather than linked:
// every run of the executable would otherwise load it at start, and the hook client, which runs
// on every agent event and never hashes, would pay about half a millisecond for it each time.
#include "core/encode.hpp"

#include <openssl/evp.h>

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace qv {

namespace {

    struct Crypto {
        EVP_MD_CTX* (*ctx_new)();
        void (*ctx_free)(EVP_MD_CTX*);
        const EVP_MD* (*sha256)();
        int (*init)(EVP_MD_CTX*, const EVP_MD*, ENGINE*);
        int (*update)(EVP_MD_CTX*, const void*, size_t);
        int (*final)(EVP_MD_CTX*, unsigned char*, unsigned int*);
    };

    template <class F> void resolve(void* lib, const char* name, F& fn)
    {
        fn = reinterpret_cast<F>(::dlsym(lib, name));
        if (!fn)
            throw std::runtime_error(std::string("the crypto library has no ") + name);
    }

    Crypto open_crypto()
    {
        // Already in the process when the window layer runs (it links the library); the
        // terminal host opens it here the first time it hashes a token.
        void* lib = ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            const char* why = ::dlerror();
            throw std::runtime_error(std::string("cannot load the crypto library: ") + (why ? why : "unknown"));
        }
        Crypto c {};
        resolve(lib, "EVP_MD_CTX_new", c.ctx_new);
        resolve(lib, "EVP_MD_CTX_free", c.ctx_free);
        resolve(lib, "EVP_sha256", c.sha256);
        resolve(lib, "EVP_DigestInit_ex", c.init);
        resolve(lib, "EVP_DigestUpdate", c.update);
        resolve(lib, "EVP_DigestFinal_ex", c.final);
        return c; // the library stays open for the life of the process
    }

    const Crypto& crypto()
    {
        static const Crypto c = open_crypto();
        return c;
    }

} // namespace

Sha256::Sha256()
    : m_ctx(crypto().ctx_new())
{
    if (!m_ctx || crypto().init(static_cast<EVP_MD_CTX*>(m_ctx), crypto().sha256(), nullptr) != 1)
        throw std::runtime_error("cannot start a SHA-256 digest");
}

Sha256::~Sha256() { crypto().ctx_free(static_cast<EVP_MD_CTX*>(m_ctx)); }

void Sha256::update(const void* data, std::size_t len) { crypto().update(static_cast<EVP_MD_CTX*>(m_ctx), data, len); }

std::string Sha256::hex_digest()
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    crypto().final(static_cast<EVP_MD_CTX*>(m_ctx), md, &len);
    return hex_lower(std::string_view(reinterpret_cast<char*>(md), len));
}

std::string sha256_hex(std::string_view bytes)
{
    Sha256 h;
    h.update(bytes.data(), bytes.size());
    return h.hex_digest();
}

} // namespace qv
