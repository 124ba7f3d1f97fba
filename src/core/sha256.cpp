// SHA-256 through the crypto library, in a file of its own so that programs which never hash
// (the terminal host, the hook client) do not load that library.
#include "core/encode.hpp"

#include <openssl/evp.h>

namespace qv {

Sha256::Sha256()
    : m_ctx(EVP_MD_CTX_new())
{
    EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(m_ctx), EVP_sha256(), nullptr);
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(m_ctx)); }

void Sha256::update(const void* data, std::size_t len) { EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(m_ctx), data, len); }

std::string Sha256::hex_digest()
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(m_ctx), md, &len);
    return hex_lower(std::string_view(reinterpret_cast<char*>(md), len));
}

std::string sha256_hex(std::string_view bytes)
{
    Sha256 h;
    h.update(bytes.data(), bytes.size());
    return h.hex_digest();
}

} // namespace qv
