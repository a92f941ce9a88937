// SPDX-License-Identifier: Apache-2.0
#include "platform/UpdateSignature.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "common/Base64.h"
#include "common/UniqueFd.h"

namespace kest::platform {
namespace {

template <size_t N>
std::optional<std::array<uint8_t, N>> DecodeExactly(const std::string& text) {
    std::string_view view(text);
    while (!view.empty() && (view.front() == ' ' || view.front() == '\n' || view.front() == '\t')) view.remove_prefix(1);
    while (!view.empty() && (view.back() == ' ' || view.back() == '\n' || view.back() == '\t')) view.remove_suffix(1);
    // The decoder skips blanks and drops an incomplete last group: only the
    // exact length of N bytes' encoding, without inner blanks, is accepted.
    if (view.size() != common::Base64EncodedLength(N) || view.find_first_of(" \r\n") != std::string_view::npos)
        return std::nullopt;
    std::array<uint8_t, N + 1> out{};
    if (common::Base64Decode(view, out.data(), out.size()) != static_cast<ptrdiff_t>(N)) return std::nullopt;
    std::array<uint8_t, N> exact{};
    std::copy_n(out.begin(), N, exact.begin());
    return exact;
}

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

}  // namespace

std::optional<Ed25519PublicKey> DecodePublicEDKey(const std::string& base64) { return DecodeExactly<32>(base64); }
std::optional<Ed25519Signature> DecodeEDSignature(const std::string& base64) { return DecodeExactly<64>(base64); }

bool VerifyEd25519(const Ed25519PublicKey& key, const Ed25519Signature& signature, const uint8_t* message,
                   size_t length) {
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    static const uint8_t kNothing = 0;
    bool valid = pkey && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
                 EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), length == 0 ? &kNothing : message,
                                  length) == 1;
    ERR_clear_error();
    return valid;
}

PackageCheck CheckPackageFile(const std::string& path, int64_t expectedLength, const Ed25519PublicKey& key,
                              const Ed25519Signature& signature) {
    common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return PackageCheck::Unreadable;
    if (info.st_size != expectedLength) return PackageCheck::LengthMismatch;
    if (info.st_size == 0) return VerifyEd25519(key, signature, nullptr, 0) ? PackageCheck::Valid : PackageCheck::BadSignature;
    size_t size = static_cast<size_t>(info.st_size);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (map == MAP_FAILED) return PackageCheck::Unreadable;
    ::madvise(map, size, MADV_SEQUENTIAL);
    bool valid = VerifyEd25519(key, signature, static_cast<const uint8_t*>(map), size);
    ::munmap(map, size);
    return valid ? PackageCheck::Valid : PackageCheck::BadSignature;
}

}  // namespace kest::platform
